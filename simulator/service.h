// The local DGI service: what it answers to each request on each path.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/cae.h"
#include "simulator/dgi_identity.h"
#include "simulator/envelope_check.h"
#include "simulator/faults.h"
#include "simulator/options.h"
#include "simulator/soap_check.h"
#include "simulator/store.h"
#include "simulator/tables.h"

namespace dgi {

// The issuer registry that "ruc" answers from.
class Registry {
 public:
  struct Entry {
    std::string ruc, mail, fechaInicio, denominacion;
  };
  // builtIn gives the registry of the tables.
  static Registry builtIn();
  // load reads lines RUC;MAIL;FECHA_INICIO;DENOMINACION (blank lines and lines
  // starting with # skipped). It gives false for an unreadable file or line.
  bool load(const std::string& file, std::string* error);
  const Entry* find(std::string_view ruc) const;

 private:
  std::vector<Entry> entries_;
};

// One HTTP request as the service sees it.
struct HttpRequest {
  std::string_view method, contentType, soapAction, body;
  bool hasQuery = false;  // the endpoint's query parameter is present
};

// The answer and what the log line says of it.
struct Reply {
  int status = 200;
  std::string body;
  std::string action;  // the action name, or what was asked
  std::string result;  // a short verdict, never a secret
};

class DgiService {
 public:
  // The service answers with `identity`'s signature, and checks each CFE
  // against the CAE it names among `caes` (none: CAE-free).
  DgiService(const Options& options, const Trust& trust, Store& store, Registry registry, const DgiIdentity& identity,
             std::vector<xc::formats::Cae> caes = {});

  // handle answers a request to the endpoint. A bad request gets a SOAP 1.1
  // fault with status 500. The faults of the options' plan are made here: a
  // DGI request answered 500 or 503 unprocessed, processed late, or
  // processed with its connection then cut (httpserver::abandonAnswer, on
  // the connection's thread). Thread-safe.
  Reply handle(const Endpoint& endpoint, const HttpRequest& request);

 private:
  Reply dgi(Service service, const HttpRequest& request);
  Reply sobre(const DgiRequest& request);
  void judgeReferences(CfeRecord& c, const std::vector<std::string>& references, const std::set<std::string>& here,
                       std::vector<std::string>& warnings) const;
  Reply reporte(const DgiRequest& request);
  // processed sets a report against the sender's CFEs received
  // (--process-reports) and adds the reason R06 to `motives` when it differs.
  void processed(const std::string& document, const std::string& ruc, std::vector<Motive>& motives) const;
  Reply estado(const DgiRequest& request);
  Reply ruc(const DgiRequest& request);
  Reply statcfe(const DgiRequest& request);
  Reply envios(const DgiRequest& request);
  Reply statrep(const DgiRequest& request);
  Reply resprep(const DgiRequest& request);
  Reply diacfe(const DgiRequest& request);
  // answered wraps a consultation answer in its element and the response.
  Reply answered(const DgiRequest& request, const std::string& content, std::string result) const;
  // sentCfe gives the sender's CFE that a statcfe or envios query names, with
  // each envelope that carried it, oldest first; cfeNamed writes its names.
  std::vector<StoredCfe> sentCfe(const DgiRequest& request) const;
  std::string cfeNamed(const DgiRequest& request) const;
  Reply exchangeRate(const HttpRequest& request);
  Reply inbox(const HttpRequest& request);
  // signedAnswer puts a signed acknowledgement, or the reason it could not
  // be signed, into the reception answer.
  Reply signedAnswer(const DgiRequest& request, const std::string& ack, std::string result) const;
  // exception answers with DGI's service exception `codigo`.
  Reply exception(const DgiRequest& request, std::string_view codigo, const std::string& detalle) const;

  const Options& options_;
  const Trust& trust_;
  Store& store_;
  Registry registry_;
  const DgiIdentity& identity_;
  EnvelopeJudge judge_;
  Faults faults_;
  // Held from the checks against what was received before (S08, E02, a
  // report already received) to the store's record, so that two requests
  // at once cannot both pass them.
  std::mutex receptionMutex_;
};

// soapFault gives a SOAP 1.1 fault envelope (faultcode s:Client) with the
// reason as faultstring.
std::string soapFault(std::string_view reason);

}  // namespace dgi
