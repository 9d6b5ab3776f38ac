// The store's rows read: columns as texts and numbers, a CFE's amounts, a
// daily report's row.
#include "outbox/sql_rows.h"

#include <algorithm>
#include <charconv>

namespace xc::outbox::sql {

const std::string& str(const Row& row, size_t i) {
  static const std::string kEmpty;
  return i < row.size() && row[i] ? *row[i] : kEmpty;
}

std::int64_t num(const Row& row, size_t i) {
  const std::string& s = str(row, i);
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string now() { return isoTime(Clock::now()); }

std::optional<DailyReport> reportOf(const Row& r) {
  const std::optional<ReportState> state = reportState(str(r, 4));
  if (!state) return std::nullopt;
  DailyReport d;
  d.ruc = str(r, 0);
  d.fecha = str(r, 1);
  d.secuencia = static_cast<int>(num(r, 2));
  d.bytes = str(r, 3);
  d.state = *state;
  d.idReceptor = str(r, 5);
  d.token = str(r, 6);
  d.reasons = readReasons(str(r, 7));
  d.builtAt = str(r, 8);
  d.sentAt = str(r, 9);
  d.id = num(r, 10);
  d.postedAt = str(r, 11);
  d.nextAt = str(r, 12);
  d.tries = static_cast<int>(num(r, 13));
  d.doubt = num(r, 14) != 0;
  d.lastError = str(r, 15);
  d.leaseOwner = str(r, 16);
  d.leaseUntil = str(r, 17);
  d.cfes = static_cast<std::size_t>(num(r, 18));
  return d;
}

// amountsText writes a CFE's amounts one a line, "NAME=VALUE" (an element's
// name holds no "=", a number no line end); readAmounts reads them back, by
// name.
std::string amountsText(const std::vector<Amount>& amounts) {
  std::string out;
  for (const Amount& a : amounts) out.append(a.name).append("=").append(a.value).append("\n");
  return out;
}
std::vector<Amount> readAmounts(std::string_view text) {
  std::vector<Amount> out;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      out.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  // By name, as those of cfe_amount are read.
  std::stable_sort(out.begin(), out.end(), [](const Amount& a, const Amount& b) { return a.name < b.name; });
  return out;
}

}  // namespace xc::outbox::sql
