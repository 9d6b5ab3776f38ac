// What the service has received: envelopes of CFEs and daily reports with
// the verdict on each, in memory or also in a folder (a journal and the
// documents), so that the queries find them after a restart. Nothing is
// given back as stored before it is on disk. Safe under concurrent requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dgi {

// One CFE of a received envelope and its verdict.
struct CfeRecord {
  std::string tipo, serie, nro, rucEmisor, fecha;
  bool accepted = false;               // AE, otherwise BE
  std::string motivo, glosa, detalle;  // the reason of a rejection
  std::string tmstFirma;               // its TmstFirma as written, or empty
  // What the daily report sums of it: the amounts of formats::kAmountFields,
  // in hundredths of a peso (converted with its TpoCambio), blank-separated;
  // empty when they could not be read (a CFE rejected before, or kept by an
  // earlier run).
  std::string amounts;
};

// One received envelope ("sobre") or daily report ("reporte").
struct Submission {
  enum class Kind : char { kEnvelope = 'S', kReport = 'R' };
  Kind kind = Kind::kEnvelope;
  long id = 0;                         // IDReceptor, given by the store
  std::string token;                   // given by the store
  std::string rucEmisor;               // the sender's tax number (its certificate's)
  std::string received;                // ISO timestamp; given by the store unless set
  bool accepted = false;               // AS / AR, otherwise BS / BR
  std::string motivo, glosa, detalle;  // the reason of a rejection
  std::string fecha, secuencia;        // of a report: FechaResumen, SecEnvio
  std::vector<CfeRecord> cfes;         // of an envelope
  std::string idemisor;                // of an envelope: its Caratula's Idemisor, or empty
  std::string fechahora;               // when the second message may be asked for (ISO); empty: at once
};

// A stored CFE as the queries answer it: with its envelope's IDReceptor and
// reception time.
struct StoredCfe {
  long id = 0;
  std::string received;
  CfeRecord cfe;
};

class Store {
 public:
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // open keeps the store in `folder` as well (made when missing), loading what
  // an earlier run left there; an empty name keeps it in memory only. It gives
  // false, with the reason in `error`, when the folder or its journal cannot
  // be used. What the load passed over but that leaves the store usable (an
  // incomplete last record, cut from the journal; a damaged record, skipped;
  // temporary files of writes that never ended, removed) is told in `notes`,
  // one line each. Call it once, before any other call.
  bool open(const std::string& folder, std::string* error, std::vector<std::string>* notes = nullptr);

  // add stores a submission with the next IDReceptor, a fresh token and, when
  // it has none, the time of reception: with
  // a folder, `document` and then the journal record are written and flushed
  // to disk before it gives the stored copy. It gives no value, with the
  // reason in `error`, when anything could not be written: then nothing of it
  // is kept (no document, no part of a record), and its IDReceptor is not
  // given again. Tabs and line breaks in the submission's texts become blanks,
  // as the journal keeps them.
  [[nodiscard]] std::optional<Submission> add(Submission submission, std::string_view document, std::string* error);

  // byId gives the submission with this IDReceptor, or no value.
  std::optional<Submission> byId(long id) const;

  // byToken gives the submission that was given this token, or no value.
  std::optional<Submission> byToken(std::string_view token) const;

  // acceptedEnvelope gives the IDReceptor of the accepted envelope (AS) of
  // this sender and Idemisor, or no value when there is none.
  std::optional<long> acceptedEnvelope(std::string_view rucEmisor, std::string_view idemisor) const;

  // acceptedCfe gives the IDReceptor of an accepted envelope that holds this
  // CFE accepted (AE), or no value when none does.
  std::optional<long> acceptedCfe(std::string_view rucEmisor, std::string_view tipo, std::string_view serie,
                                  std::string_view nro) const;

  // cfeHistory gives every stored CFE of this RUCEmisor, type, series and
  // number, with each envelope that carried it, oldest envelope first.
  std::vector<StoredCfe> cfeHistory(std::string_view rucEmisor, std::string_view tipo, std::string_view serie,
                                    std::string_view nro) const;

  // cfesIssued gives the stored CFEs of this RUCEmisor and type whose issue
  // date (YYYY-MM-DD) lies from `desde` to `hasta`, both included, in the
  // order they were received.
  std::vector<StoredCfe> cfesIssued(std::string_view rucEmisor, std::string_view tipo, std::string_view desde,
                                    std::string_view hasta) const;

  // acceptedSignedOn gives the sender's CFEs accepted (AE) whose TmstFirma,
  // as written, is of the date `fecha` (YYYY-MM-DD), each once, in the order
  // they were received.
  std::vector<CfeRecord> acceptedSignedOn(std::string_view rucEmisor, std::string_view fecha) const;

  // reports gives the sender's daily reports of a date, and of a sequence
  // when `secuencia` is not empty, oldest first.
  std::vector<Submission> reports(std::string_view ruc, std::string_view fecha, std::string_view secuencia) const;

 private:
  struct Position {
    std::size_t item, cfe;
  };
  bool load(std::string* error, std::vector<std::string>* notes);
  // write puts the document and the journal record of `s` on disk.
  bool write(const Submission& s, std::string_view document, std::string* error);
  // keep adds a submission to memory and its indexes; under the exclusive lock.
  void keep(Submission s);
  std::vector<StoredCfe> storedCfes(std::vector<Position> positions) const;

  mutable std::shared_mutex mutex_;  // the submissions and their indexes
  std::vector<Submission> items_;
  std::unordered_map<long, std::size_t> byId_;
  std::unordered_map<std::string, std::vector<Position>> byCfe_;  // RUCEmisor, type, series, number
  std::unordered_map<std::string, std::multimap<std::string, Position, std::less<>>> byIssuer_;  // RUCEmisor, type; by date
  std::unordered_map<std::string, std::vector<std::size_t>> reportsByDay_;  // sender, date
  std::unordered_map<std::string, std::size_t> byToken_;
  std::unordered_map<std::string, long> acceptedByIdemisor_;  // sender, Idemisor: of envelopes accepted
  std::atomic<long> nextId_ = 1;

  std::mutex journalMutex_;  // the journal file and its length
  std::string folder_;
  int journalFd_ = -1, folderFd_ = -1;
  long long journalSize_ = 0;  // up to the end of its last whole record
  bool journalCut_ = true;     // the file ends at journalSize_
};

}  // namespace dgi
