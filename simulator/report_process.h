// How the service "processes" a daily report it received, as DGI does once
// the day is over: the report's counts, amounts and number ranges of each
// CFE type set against the CFEs of that issuer it accepted (AE) signed on
// the report's date (FechaResumen, the date of TmstFirma as written).
#pragma once

#include <string>
#include <vector>

#include "formats/report.h"
#include "simulator/store.h"

namespace dgi {

// processReport gives each item in which `report` differs from `received`
// (Store::acceptedSignedOn of its issuer and date), one line each, naming
// the report's element and DGI's field: "Rsmn_Fac CantDocsEmi: 49 in the
// report, 50 CFEs of type 111 received signed 2027-01-05". Per type:
// the documents emitted (CantDocsEmi, CantCFCEmi for contingency types);
// for types whose Montos item is e-Tickets' and e-Facturas' (Mnts_FyT_Item),
// each amount summed over the type's Montos items; for the other types no
// amount; the ranges (RngDocsUtil) holding every CFE received and none of
// them among the annulled (RngDocsAnulados), and holding no number that is
// neither received nor annulled. An empty list: the report agrees. A type
// of which a received CFE's amounts are unknown (kept by an earlier run) has
// its amounts left unchecked. Thread-safe.
std::vector<std::string> processReport(const xc::formats::DailyReport& report, const std::vector<CfeRecord>& received);

}  // namespace dgi
