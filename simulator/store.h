// What the service has received: envelopes of CFEs and daily reports with
// the verdict on each, in memory or also in a folder (a journal and the
// documents), so that the queries find them after a restart. Safe under
// concurrent requests.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dgi {

// One CFE of a received envelope and its verdict.
struct CfeRecord {
  std::string tipo, serie, nro, rucEmisor, fecha;
  bool accepted = false;               // AE, otherwise BE
  std::string motivo, glosa, detalle;  // the reason of a rejection
};

// One received envelope ("sobre") or daily report ("reporte").
struct Submission {
  enum class Kind : char { kEnvelope = 'S', kReport = 'R' };
  Kind kind = Kind::kEnvelope;
  long id = 0;                         // IDReceptor, given by the store
  std::string token;                   // given by the store
  std::string rucEmisor;               // the sender's tax number (its certificate's)
  std::string received;                // ISO timestamp
  bool accepted = false;               // AS / AR, otherwise BS / BR
  std::string motivo, glosa, detalle;  // the reason of a rejection
  std::string fecha, secuencia;        // of a report: FechaResumen, SecEnvio
  std::vector<CfeRecord> cfes;         // of an envelope
};

class Store {
 public:
  // open keeps the store in `folder` as well (made when missing), loading what
  // an earlier run left there; an empty name keeps it in memory only. It gives
  // false, with the reason in `error`, when the folder cannot be used.
  bool open(const std::string& folder, std::string* error);

  // add stores a submission, giving it the next IDReceptor and a fresh token,
  // and keeps `document` beside it in the folder. It gives the stored copy.
  Submission add(Submission submission, std::string_view document);

  // find gives copies of the submissions that `match` chooses, oldest first.
  std::vector<Submission> find(const std::function<bool(const Submission&)>& match) const;

  // byId gives the submission with this IDReceptor, or no value.
  std::optional<Submission> byId(long id) const;

 private:
  bool load(std::string* error);

  mutable std::mutex mutex_;
  std::vector<Submission> items_;
  long nextId_ = 1;
  std::string folder_;
};

}  // namespace dgi
