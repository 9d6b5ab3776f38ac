// The store's rows read (internal): a column as text or a number, a CFE's
// amounts as their row holds them, a daily report's row. A missing column
// or NULL reads as empty text or 0. Each function is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/sql_connection.h"
#include "outbox/store.h"

namespace xc::outbox::sql {

// str gives the column's text (empty for NULL or a column the row lacks).
const std::string& str(const Row& row, std::size_t i);
// num gives the column's integer (0 for NULL, a missing column or a text
// that is not one).
std::int64_t num(const Row& row, std::size_t i);
// now gives the time now as the store writes it (isoTime).
std::string now();

// reportOf reads a row of kReportColumns (outbox/sql_texts.h); no value when
// its state is no report state's word.
std::optional<DailyReport> reportOf(const Row& r);

// amountsText writes a CFE's amounts one a line, "NAME=VALUE" (an element's
// name holds no "=", a number no line end); readAmounts reads them back, by
// name, passing over a line without "=".
std::string amountsText(const std::vector<Amount>& amounts);
std::vector<Amount> readAmounts(std::string_view text);

}  // namespace xc::outbox::sql
