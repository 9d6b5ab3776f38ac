// Envelopes received from other companies kept with their answers, and a
// provider's annulment notice applied.
#include "outbox/received.h"

#include "base/json.h"
#include "formats/codes.h"
#include "outbox/sql_rows.h"
#include "signing/context.h"

namespace xc::outbox {
namespace {

// Empty text counts as not digits, so a missing RUC or Idemisor takes the same path as a malformed
// one.
bool digitsOnly(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The length test comes with the prefix and digit tests: 3 letters and 12 digits make 15, so
// "RUC210000000012" gives "210000000012", and a shorter or longer text gives nothing.
std::optional<std::string> rucOf(xCryptoUtils& context) {
  const std::string& rut = context._rut();
  if (rut.size() != 15 || !rut.starts_with("RUC") || !digitsOnly(std::string_view(rut).substr(3))) return std::nullopt;
  return rut.substr(3);
}

// Each reason ends with a line break, the last too, and a reason without detail is its code alone,
// with no space after it.
std::string reasonsText(const std::vector<receive::AnswerReason>& reasons) {
  std::string out;
  for (const auto& r : reasons) out.append(r.code).append(r.detail.empty() ? "" : " " + r.detail).append("\n");
  return out;
}

// cfeRows gives the rows of the CFEs to keep: each not a duplicate.
std::vector<ReceivedCfe> cfeRows(const receive::EnvelopeJudgement& j) {
  std::vector<ReceivedCfe> out;
  for (const receive::ReceivedCfe& c : j.cfes) {
    if (c.duplicate) continue;
    ReceivedCfe r;
    r.ordinal = c.ordinal;
    r.rucEmisor = j.rucEmisor;
    r.tipo = c.tipo;
    r.serie = c.serie;
    r.nro = c.nro;
    r.fecha = c.fchEmis;
    r.tmstFirma = c.tmstFirma;
    r.moneda = c.moneda;
    r.total = c.total;
    r.amounts = c.amounts;
    // Only the refusals need the commercial flag: it tells "rejected" from "refused" in the store,
    // while both are answered BE. A CFE refused for E21 and E22 gets the answer "BE E21 E22".
    r.state = c.accepted ? "accepted" : c.commercial ? "rejected" : "refused";
    r.answer = c.accepted ? "AE" : "BE";
    for (const auto& reason : c.reasons) r.answer += " " + reason.code;
    out.push_back(std::move(r));
  }
  return out;
}

// Judges the envelope, then takes one of two ways: answers kept but not delivered are given back
// as they are, or a new row is kept and its answers signed. Each failure returns early with why
// set, which makes the outcome's ok() false.
ReceiveOutcome receiveIn(Store& store, xCryptoUtils& context, std::string_view envelope, std::string_view fileName,
                         receive::ReceiveOptions options) {
  ReceiveOutcome out;
  const auto ourRuc = rucOf(context);
  if (!ourRuc) {
    out.why = "the context's certificate names no RUC (serialNumber RUC and 12 digits)";
    return out;
  }
  // The judge knows nothing of the store and asks it through these two functions. They are set on
  // this function's own copy of the options, so the caller's are unchanged, and they hold a
  // reference to the store, so they must not outlive it.
  options.envelopeKnown = [&store](std::string_view ruc, std::string_view id) { return store.receivedEnvelopeKnown(ruc, id); };
  options.cfeKnown = [&store](std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro) {
    return store.receivedCfeKnown(ruc, tipo, serie, nro);
  };
  // Judged before the store is searched, since the judgement brings the digest that the searches
  // below use.
  out.judgement = receive::judgeEnvelope(envelope, *ourRuc, options);
  std::string why;
  // The same bytes kept before and never answered: the answers kept then.
  if (auto kept = store.receivedByDigest(out.judgement.digest, &why); kept && !kept->answered) {
    // Nothing is signed or kept on this way: the outcome joins the fresh judgement to the number
    // and answers of the row already there. Signing again would give the sender a second pair of
    // answers for one reception.
    out.id = kept->id;
    out.ackSobre = kept->ackSobre;
    out.ackCfe = kept->ackCfe;
    out.resumed = true;
    if (out.ackSobre.empty()) out.why = "the envelope kept as " + std::to_string(kept->id) + " holds no answer";
    return out;
  } else if (!why.empty()) {
    // An empty result has two meanings, told apart by why: with a text the read failed, without
    // one the envelope is new and goes on. A row already answered goes on as well.
    out.why = "the store cannot be read: " + why;
    return out;
  }
  // A byte-identical envelope received and answered before is a duplicate
  // too, whatever its number; one rejected before is judged again.
  if (const auto before = store.receivedByDigest(out.judgement.digest, nullptr);
      !out.judgement.duplicate && before && before->state == "received") {
    // The judgement is rewritten before the row is made from it, so the row, its reasons and the
    // signed answers agree on S20. Clearing the CFEs makes the row's count 0.
    out.judgement.received = false;
    out.judgement.duplicate = true;
    out.judgement.cfes.clear();
    out.judgement.reasons = {{"S20", std::string(formats::glossOf(formats::kEnvelopeRejections, "S20")),
                              "the same envelope was received before"}};
  }
  const receive::EnvelopeJudgement& j = out.judgement;
  ReceivedEnvelope row;
  row.rucEmisor = j.rucEmisor;
  row.rutReceptor = j.rutReceptor;
  row.idemisor = j.idemisor;
  row.digest = j.digest;
  row.fileName = std::string(fileName);
  // Duplicate is tested first because a duplicate found by its bytes has received set to false
  // above, and would otherwise be kept as "rejected".
  row.state = j.duplicate ? "duplicate" : j.received ? "received" : "rejected";
  row.reasons = reasonsText(j.reasons);
  row.cfeCount = static_cast<int>(j.cfes.size());
  if (!j.duplicate) row.bytes = std::string(envelope);
  const std::time_t at = options.now != 0 ? options.now : 0;
  // The answers carry the row's number, which the store gives only while keeping it, so they are
  // signed in this callback. Returning false with a reason tells the store that they could not be
  // signed.
  const auto kept = store.keepReceived(
      row, j.duplicate ? std::vector<ReceivedCfe>{} : cfeRows(j),
      [&](std::int64_t id, std::string& ackSobre, std::string& ackCfe, std::string& reason) {
        receive::AnswerIds ids;
        ids.idReceptor = static_cast<std::uint64_t>(id);
        // Each row owns two answer numbers, an odd and an even one: row 5 gives 9 and 10, row 6
        // gives 11 and 12, so rows never share one. Numbers must start at 1, as 0 would wrap below
        // zero. answerFileNames repeats this sum and must change with it.
        ids.ackSobreId = static_cast<std::uint64_t>(id) * 2 - 1;
        ids.ackCfeId = static_cast<std::uint64_t>(id) * 2;
        ids.fileName = std::string(fileName);
        ids.receivedAt = at;
        ids.answeredAt = at;
        const receive::SignedAnswers answers = receive::signAnswers(context, j, ids, options.schemaDir);
        if (!answers.ok()) {
          reason = answers.why;
          return false;
        }
        ackSobre = out.ackSobre = answers.ackSobre;
        ackCfe = out.ackCfe = answers.ackCfe;
        return true;
      },
      &why);
  if (!kept) {
    // The callback may have filled these before the store failed. Answers that were not kept must
    // not reach the caller, who could deliver them.
    out.ackSobre.clear();
    out.ackCfe.clear();
    out.why = "the envelope could not be kept: " + why;
    return out;
  }
  out.id = *kept;
  return out;
}

}  // namespace

// The outcome being built is lost when receiveIn throws, so the handler gives a new one holding
// only why, with no number and no answers.
ReceiveOutcome receiveEnvelope(Store& store, xCryptoUtils& context, std::string_view envelope, std::string_view fileName,
                               receive::ReceiveOptions options) {
  try {
    return receiveIn(store, context, envelope, fileName, std::move(options));
  } catch (...) {
    ReceiveOutcome out;
    out.why = "the envelope could not be received (out of memory)";
    return out;
  }
}

std::vector<std::string> answerFileNames(const ReceiveOutcome& o) {
  const auto& j = o.judgement;
  // The RUC and the Idemisor come from the envelope's own text and enter a file name only as
  // digits, so a slash or a dot in them cannot change the path.
  const std::string ruc = digitsOnly(j.rucEmisor) ? j.rucEmisor : "0";
  std::string day;
  for (char c : j.fecha.substr(0, 10))
    if (c != '-') day.push_back(c);
  // "2026-12-22T10:00:00" has become "20261222" by here. A Fecha that is empty or does not leave
  // eight digits is replaced by the current date.
  if (day.size() != 8 || !digitsOnly(day)) {
    const std::string today = sql::now();  // ISO: 2026-12-22T...
    day = today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2);
  }
  const std::string id = digitsOnly(j.idemisor) ? j.idemisor : "0";
  const std::string tail = "_Sob_" + ruc + "_" + day + "_" + id + ".xml";
  const auto n = static_cast<std::uint64_t>(o.id);
  // The same numbers as the signed answers carry: row 5 gives M_9 and ME_10. The outcome must hold
  // a kept row's number, 1 or more.
  return {"M_" + std::to_string(n * 2 - 1) + tail, "ME_" + std::to_string(n * 2) + tail};
}

std::string receivedListing(const std::vector<ReceivedCfe>& cfes, bool json) {
  // An empty value still fills its column, so a line split at its spaces keeps its fields in
  // place.
  auto dash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
  std::string out;
  if (!json) {
    for (const auto& c : cfes)
      out += dash(c.rucEmisor) + " " + std::to_string(c.tipo) + " " + dash(c.serie) + " " + std::to_string(c.nro) + " " +
             dash(c.fecha) + " " + dash(c.moneda) + " " + dash(c.total) + " " + dash(c.state) + " " + dash(c.answer) + "\n";
    return out;
  }
  using base::jsonString;
  out = "[";
  for (std::size_t k = 0; k < cfes.size(); ++k) {
    const auto& c = cfes[k];
    // The separator goes before each object, so none follows the last one.
    out += k == 0 ? "\n" : ",\n";
    out += "  {\"rucEmisor\": " + jsonString(c.rucEmisor) + ", \"tipo\": " + std::to_string(c.tipo) +
           ", \"serie\": " + jsonString(c.serie) + ", \"nro\": " + std::to_string(c.nro) +
           ", \"fecha\": " + jsonString(c.fecha) + ", \"moneda\": " + jsonString(c.moneda) +
           ", \"total\": " + jsonString(c.total) + ", \"state\": " + jsonString(c.state) +
           ", \"answer\": " + jsonString(c.answer) + ", \"envelope\": " + std::to_string(c.envelopeId) +
           ", \"receivedAt\": " + jsonString(c.receivedAt) + ", \"annulledAt\": " + jsonString(c.annulledAt) + "}";
  }
  // With no CFEs the text is "[]" on one line; otherwise the bracket closes on a line of its own.
  out += cfes.empty() ? "]\n" : "\n]\n";
  return out;
}

AnnulOutcome applyAnnulment(Store& store, xCryptoUtils& context, std::string_view notice,
                            const std::optional<std::string>& caFile) {
  AnnulOutcome out;
  try {
    const auto ourRuc = rucOf(context);
    if (!ourRuc) {
      out.why = "the context's certificate names no RUC (serialNumber RUC and 12 digits)";
      return out;
    }
    out.notice = receive::readAnnulmentNotice(notice, *ourRuc, caFile);
    if (!out.notice.ok) {
      out.why = out.notice.why;
      return out;
    }
    // Taken once before the loop, so the CFEs of one notice bear the same annulment time.
    const std::string at = sql::now();
    for (const auto& c : out.notice.cfes) {
      std::string why;
      // No value means the write failed, and the loop stops with the counts reached so far. A
      // count of 0 is no failure: a notice of three CFEs, one of them not held, ends with annulled
      // 2 and unknown 1.
      const auto changed = store.annulReceived(out.notice.rucEmisor, c.tipo, c.serie, c.nro, at, &why);
      if (!changed) {
        out.why = "the store cannot be written: " + why;
        return out;
      }
      (*changed > 0 ? out.annulled : out.unknown) += 1;
    }
    return out;
  } catch (...) {
    // The outcome is declared outside the try, so the notice and the counts reached before the
    // throw stay in it.
    out.why = "the notice could not be applied (out of memory)";
    return out;
  }
}

namespace {

// answerWords gives an answer's state and reasons as one text: "BE E21 E22".
std::string answerWords(const std::string& estado, const std::vector<formats::AnswerReason>& reasons) {
  std::string out = estado;
  for (const auto& r : reasons) out += " " + r.code;
  return out;
}

}  // namespace

SentAnswerOutcome applySentAnswer(Store& store, xCryptoUtils& context, std::string_view answer,
                                  const std::optional<std::string>& caFile) {
  SentAnswerOutcome out;
  try {
    const auto ourRuc = rucOf(context);
    if (!ourRuc) {
      out.why = "the context's certificate names no RUC (serialNumber RUC and 12 digits)";
      return out;
    }
    out.answer = receive::readPartyAnswer(answer, *ourRuc, caFile);
    if (!out.answer.ok) {
      out.why = out.answer.why;
      return out;
    }
    // Serves as the change to record, not as a full row: our RUC, the receiver's and the Idemisor
    // say which envelope is meant, and the rest is what the answer says of it.
    SentEnvelope record;
    record.rucEmisor = *ourRuc;
    record.rucReceptor = out.answer.rucReceptor;
    // Throws when the text does not begin with a number or the number is too large; the handler
    // below then sets why and nothing is recorded.
    record.idemisor = std::stoull(out.answer.idemisor);
    if (out.answer.isSobre) {
      const auto& a = out.answer.sobre;
      // Any Estado but AS counts as a rejection, and the answer text keeps the Estado as it came.
      record.state = a.estado == "AS" ? "received" : "rejected";
      record.answer = answerWords(a.estado, a.reasons);
    } else {
      record.state.clear();  // the envelope's own state is its ACKSobre's
      for (const auto& c : out.answer.cfe.cfes) {
        SentCfe cfe;
        cfe.tipo = std::atoi(c.tipo.c_str());
        cfe.serie = c.serie;
        cfe.nro = std::strtoull(c.nro.c_str(), nullptr, 10);
        // The same rule for a CFE: AE alone is accepted, and the codes of a refusal stay readable
        // in its answer.
        cfe.state = c.estado == "AE" ? "accepted" : "rejected";
        cfe.answer = answerWords(c.estado, c.reasons);
        record.cfes.push_back(std::move(cfe));
      }
    }
    std::string why;
    // No value is a failed write, while false is a good outcome: the answer was read, but it names
    // an envelope the store does not hold.
    const auto known = store.recordSentAnswer(record, &why);
    if (!known) {
      out.why = "the store cannot be written: " + why;
      return out;
    }
    out.known = *known;
    return out;
  } catch (...) {
    out.why = "the answer could not be recorded (out of memory)";
    return out;
  }
}

std::string sentListing(const std::vector<SentEnvelope>& envelopes) {
  auto dash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
  std::string out;
  for (const SentEnvelope& e : envelopes) {
    out += e.rucReceptor + " " + std::to_string(e.idemisor) + " " + dash(e.fileName) + " " + dash(e.state) + " " +
           dash(e.answer) + "\n";
    // The two leading spaces tell a CFE's line from an envelope's, and an envelope without CFEs
    // has its own line only.
    for (const SentCfe& c : e.cfes)
      out += "  " + std::to_string(c.tipo) + " " + dash(c.serie) + " " + std::to_string(c.nro) + " " + dash(c.state) +
             " " + dash(c.answer) + "\n";
  }
  return out;
}

}  // namespace xc::outbox
