// The commands of envelopes received from other companies: receive (judge,
// keep, answer) and received (the CFEs kept and their states).
#include <filesystem>

#include "cli/cli.h"
#include "outbox/received.h"
#include "outbox/store.h"
#include "platform/files.h"
#include "receive/receive.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

std::unique_ptr<outbox::Store> openReceiveStore(const std::optional<std::string>& store, std::string_view command) {
  std::string why;
  std::unique_ptr<outbox::Store> out = outbox::openStore(outbox::storeUrl(store.value_or("")), &why);
  if (!out) say(std::string(command) + ": " + shown(why));
  return out;
}

bool isAnnulmentNotice(std::string_view text) {
  const std::size_t at = text.find("CFEs_Anulados_x_RechazoDGI");
  return at != std::string_view::npos && at < 512;
}

// receiveOne receives one file: its answers written into `dir`, one line on
// standard output. False after a message.
bool receiveOne(outbox::Store& store, xCryptoUtils& context, const std::string& file, const std::string& dir,
                const receive::ReceiveOptions& options) {
  auto bytes = readInput(file);
  if (!bytes) return false;
  const std::string name = std::filesystem::path(file).filename().string();
  if (isAnnulmentNotice(*bytes)) {
    const outbox::AnnulOutcome a = outbox::applyAnnulment(store, context, *bytes, options.caFile);
    if (!a.ok()) return fail("receive: " + shown(file) + ": annulment notice refused: " + shown(a.why)) == kSuccess;
    return writeOutput(shown(file) + ": annulment notice of " + a.notice.rucEmisor + ": " + std::to_string(a.annulled) +
                       " annulled, " + std::to_string(a.unknown) + " not kept\n");
  }
  const outbox::ReceiveOutcome o = outbox::receiveEnvelope(store, context, *bytes, name, options);
  if (!o.ok()) return fail("receive: " + shown(file) + ": " + shown(o.why)) == kSuccess;
  const std::vector<std::string> names = outbox::answerFileNames(o);
  std::string why;
  const std::string sobrePath = (std::filesystem::path(dir) / names[0]).string();
  const std::string cfePath = (std::filesystem::path(dir) / names[1]).string();
  if (!platform::writeFileAtomic(sobrePath, o.ackSobre, &why) ||
      (!o.ackCfe.empty() && !platform::writeFileAtomic(cfePath, o.ackCfe, &why)))
    return fail("receive: " + shown(file) + ": the answers cannot be written: " + shown(why)) == kSuccess;
  if (!store.markAnswered(o.id, &why))
    return fail("receive: " + shown(file) + ": answered, but the store cannot record it: " + shown(why)) == kSuccess;
  const auto& j = o.judgement;
  std::string line = shown(file) + ": envelope " + (j.idemisor.empty() ? "-" : shown(j.idemisor)) + " of " +
                     (j.rucEmisor.empty() ? "-" : shown(j.rucEmisor)) + (j.received ? ": received" : ": rejected");
  for (const auto& r : j.reasons) line += " " + r.code + " (" + shown(r.detail.empty() ? r.gloss : r.detail) + ")";
  if (j.received) {
    std::size_t accepted = 0;
    for (const auto& c : j.cfes) accepted += c.accepted ? 1 : 0;
    line += ", " + std::to_string(accepted) + " of " + std::to_string(j.cfes.size()) + " CFEs accepted";
    for (const auto& c : j.cfes)
      if (!c.accepted) {
        line += "; " + std::to_string(c.tipo) + ":" + shown(c.serie) + ":" + std::to_string(c.nro);
        for (const auto& r : c.reasons) line += " " + r.code;
      }
  }
  if (o.resumed) line += " (answers kept before, delivered now)";
  if (!j.schemaChecked && !j.schemaNote.empty()) say("receive: " + shown(file) + ": " + shown(j.schemaNote));
  line += "\n  " + sobrePath + (o.ackCfe.empty() ? "" : "\n  " + cfePath) + "\n";
  return writeOutput(line);
}

}  // namespace

int runReceive(Invocation& inv) {
  const auto outputDir = inv.option("--output-dir");
  const auto storeOption = inv.option("--store");
  const auto schemas = inv.option("--schemas");
  const auto ca = inv.option("--ca");
  receive::ReceiveOptions options;
  for (std::optional<std::string> r; (r = inv.option("--reject"));) {
    std::string why;
    if (auto rejection = receive::parseRejection(*r, &why))
      options.rejections.push_back(std::move(*rejection));
    else
      inv.setUsageError("--reject: " + why);
  }
  const std::vector<std::string> files = inv.positional();
  if (!inv.usageError() && files.empty()) inv.setUsageError("receive: name the envelopes received (FILE...)");
  if (inv.usageError()) return kUsage;
  if (schemas) options.schemaDir = *schemas;
  if (ca) options.caFile = *ca;
  const std::string dir = outputDir.value_or(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return fail("receive: no folder " + shown(dir));

  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  const std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context) return kFailure;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "receive");
  if (!store) return kFailure;
  bool all = true;
  for (const auto& file : files) all = receiveOne(*store, *context, file, dir, options) && all;
  return all ? kSuccess : kFailure;
}

int runReceived(Invocation& inv) {
  const auto from = inv.option("--from");
  const auto date = inv.option("--date");
  const auto storeOption = inv.option("--store");
  const bool json = inv.flag("--json");
  const std::vector<std::string> rest = inv.positional();
  if (!inv.usageError() && !rest.empty()) inv.setUsageError("received takes no FILE");
  if (from && (from->size() != 12 || from->find_first_not_of("0123456789") != std::string::npos))
    inv.setUsageError("--from is a RUC of 12 digits");
  if (date && (date->size() != 10 || (*date)[4] != '-' || (*date)[7] != '-'))
    inv.setUsageError("--date is a day, YYYY-MM-DD");
  if (inv.usageError()) return kUsage;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "received");
  if (!store) return kFailure;
  std::string why;
  const auto cfes = store->receivedCfes(from.value_or(""), date.value_or(""), &why);
  if (!cfes) return fail("received: " + shown(why));
  const std::string out = outbox::receivedListing(*cfes, json);
  return writeOutput(out) ? kSuccess : kFailure;
}

}  // namespace xc::cli
