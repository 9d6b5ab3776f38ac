// DGI's CAEs in the outbox's store: a CAE document read and checked (its
// signature, and its signer DGI's certificate when one is set) and kept;
// the kept CAEs listed with how far their numbers went, and warned of when
// their range is nearly used or their FVD near.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/store.h"

namespace xc::outbox {

// One line of what became of a CAE document.
struct CaeLine {
  std::string source;  // the file
  std::string cae;     // "NA N TCFE T Serie S DNRO-HNRO", or empty when it could not be read
  enum class Kind { kAdded, kAlreadyKept, kRefused } kind = Kind::kRefused;
  std::string why;     // kRefused: one line
  bool signerChecked = false;  // its signer was compared with DGI's certificate
};

struct CaeAddResult {
  std::vector<CaeLine> lines;
  std::size_t added = 0, alreadyKept = 0, refused = 0;
  bool storeFailed = false;  // the store failed on a CAE (its line says why)
  bool ok() const { return refused == 0 && !storeFailed; }
};

struct CaeAddOptions {
  // DGI's certificate (PEM or DER file) a CAE's signer must be. No value:
  // the dgiCertificate setting (XCRYPTO_DGI_CERT); empty: the signer is not
  // compared (its signature is still verified).
  std::optional<std::string> dgiCertificate;
  // The local date a CAE expired before is refused at (its numbers could
  // never be used); empty: today's.
  std::string today;
};

// keptCaeOf reads a CAE document (formats::readCae: its signature verified
// with the certificate of its KeyInfo) and, with DGI's certificate, checks
// that its signer is DGI's (formats::verifyDocument). No value, with `why`,
// when it is not a CAE, its signature fails, its signer is not DGI's or DGI's
// certificate cannot be read. Thread-safe.
std::optional<KeptCae> keptCaeOf(std::string_view document, const CaeAddOptions& options, std::string* why,
                                 bool* signerChecked = nullptr);

// addCaeFiles reads each file and keeps its CAE in the store (Store::addCae,
// one transaction each); a CAE whose FVD is before today is refused. It gives a line a file, in order. Thread-safe as
// far as the store is used by this thread alone.
CaeAddResult addCaeFiles(Store& store, const std::vector<std::string>& files, const CaeAddOptions& options = {});

// annulAbandonedHere records annulled the numbers still taken by processes
// of this machine that are gone (Store::annulAbandoned): a crash between
// taking a number and keeping its CFE. Listing CAEs and building the daily
// report call it first. It gives how many; no value, with `why`, when the
// store fails. Thread-safe as far as the store is this thread's.
std::optional<std::size_t> annulAbandonedHere(Store& store, std::string* why = nullptr);

// localDay gives the local date (YYYY-MM-DD) of a time, as the store's
// CAEs are compared with "today". Thread-safe.
std::string localDay(Clock::time_point t);

// When a CAE is warned of (the caeWarnUsedPercent and caeWarnDays settings).
struct CaeThresholds {
  unsigned usedPercent = 90;  // its range this much used or taken (annulled included)
  long days = 30;             // its FVD this many days away or fewer
};
// caeThresholds reads the settings; a value that is no whole number (or a
// percent above 100) leaves the default. Thread-safe.
CaeThresholds caeThresholds();

// A kept CAE as the list shows it.
struct CaeListEntry {
  CaeUse use;
  long daysLeft = 0;  // from today to its FVD (negative: expired)
  bool expired = false;
  std::vector<std::string> warnings;  // one line each
};

// caeList judges each CAE against `today` and the thresholds. Thread-safe.
std::vector<CaeListEntry> caeList(const std::vector<CaeUse>& caes, std::string_view today,
                                  const CaeThresholds& thresholds);
// caeListText gives one line a CAE (and a "warning:" line after it for each
// warning); caeListJson an array of objects: ruc, tipo, serie, na, desde,
// hasta, fa, fvd, next, used, taken, annulled, left, days_left, expired,
// warnings. Thread-safe.
std::string caeListText(const std::vector<CaeListEntry>& list);
std::string caeListJson(const std::vector<CaeListEntry>& list);

}  // namespace xc::outbox
