// DGI's checks of an envelope of CFEs (EnvioCFE) that need nothing of what
// the service has received before: its form, its Caratula, its certificate,
// and each CFE's signature, schema and CAE. The checks against what was
// received before (S08, E02) are the service's, made with its store.
#pragma once

#include <openssl/x509_vfy.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/cae.h"
#include "simulator/acks.h"
#include "simulator/store.h"
#include "simulator/tables.h"

struct _xmlNode;

namespace dgi {

// What the checks are made with, fixed when the service starts.
struct EnvelopeRules {
  std::string schemaDir;               // DGI's schema package; empty: no schema validation
  std::string caFile;                  // the CA (PEM, CRLs too) certificates must chain to; empty: none
  long long clockSkewSeconds = 300;    // a TmstFirma may be this far after the reception
  long long maxSigningAgeSeconds = 0;  // > 0: a TmstFirma further before the reception is refused
  std::size_t maxBytes = 0;            // the largest envelope; 0: any size
  std::vector<xc::formats::Cae> caes;  // the CAEs CFEs are numbered under; empty: CAE-free
  RulesMode rulesMode = RulesMode::kOn;  // DGI's content rules on each CFE
};

// The verdict on an envelope.
struct EnvelopeVerdict {
  std::vector<Motive> motives;  // the envelope's rejection (S codes), one per code, in the order of the codes
  std::string rucEmisor;        // its Caratula's RUCEmisor, Idemisor and CantCFE as written
  std::string idemisor;
  std::size_t cfeCount = 0;     // the CFEs it holds
  // Each CFE and its verdict (accepted, or its E code and detail), in order.
  std::vector<CfeRecord> cfes;
  // Each CFE's references (zone F) as "type series number", in the order of
  // cfes; the service judges them against what it received (E12).
  std::vector<std::vector<std::string>> references;
  // --rules warn: the findings that would have rejected a CFE, one line each.
  std::vector<std::string> ruleWarnings;
  std::string fault;            // not empty: the service could not judge it (its own fault), why
  bool accepted() const { return motives.empty() && fault.empty(); }
};

// reject adds the reason `code` with its detail, unless the verdict holds
// that code already; the reasons stay in the order of their codes.
void reject(std::vector<Motive>& motives, std::string_view code, std::string detail);

// rejectCfe rejects a CFE for the check's code with its detail, unless it
// is rejected already: a CFE keeps the first reason found.
void rejectCfe(CfeRecord& cfe, Check check, std::string detail);

// rejectCfeWith rejects a CFE with DGI's CFE code `code` (the first check of
// that code), as rejectCfe.
void rejectCfeWith(CfeRecord& cfe, std::string_view code, std::string detail);

class EnvelopeJudge {
 public:
  // The rules' CA file is read once here; loaded() tells whether it was
  // (always true without one).
  explicit EnvelopeJudge(EnvelopeRules rules);
  bool loaded() const { return !checksChain_ || store_ != nullptr; }

  // judge gives the verdict on `document`, the text of an envelope as the
  // request carried it (UTF-8), received at `now` from the sender whose
  // WS-Security certificate names `senderRuc` (empty: none). Thread-safe.
  EnvelopeVerdict judge(std::string_view document, std::string_view senderRuc, std::time_t now) const;

 private:
  // One envelope's judgement under way (envelope_check.cpp), taken in the
  // steps below, in this order; a step that gives false ends it.
  struct Judging;
  bool readEnvelope(Judging& j, std::string_view received) const;
  void judgeForm(Judging& j) const;
  bool judgeSchema(Judging& j) const;
  void judgeCaratula(Judging& j, std::string_view senderRuc) const;
  void judgeCaratulaCertificate(Judging& j, std::time_t now) const;
  bool verifyEach(Judging& j, std::time_t now) const;
  CfeRecord judgeCfe(Judging& j, std::size_t k) const;
  void judgeCae(const _xmlNode* node, CfeRecord& c) const;
  void judgeRules(Judging& j, const _xmlNode* node, CfeRecord& c, std::time_t now) const;
  bool underOwnCae(const std::string& ruc, const std::string& named) const;

  struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  EnvelopeRules rules_;
  bool checksChain_ = false;
  std::unique_ptr<X509_STORE, StoreFree> store_;
  bool checksCrls_ = false;  // the CA file holds CRLs
  std::map<std::string, const xc::formats::Cae*, std::less<>> caeByNumber_;
};

}  // namespace dgi
