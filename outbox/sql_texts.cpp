// The statements written for a dialect, and those of many rows.
#include "outbox/sql_texts.h"

#include <utility>

namespace xc::outbox::sql {

// Builds the statement texts that cannot be plain constants. rowsOf picks the size of a batch,
// insertCfes and insertCfeBytes write an insert for that many rows with the help of values, and
// statement replaces the words in braces with a dialect's locks and the shared pieces.
size_t rowsOf(size_t left) {
  // 300 rows go as 128, 128, 32, 8 and 4. With nothing left the result is still 1, so a caller has
  // to stop by itself.
  size_t n = 1;
  while (n * 2 <= left && n * 2 <= kRowsAtOnce) n *= 2;
  return n;
}

namespace {

// values gives " VALUES ($1, ...), (...)" for `rows` rows of `columns`
// parameters each.
std::string values(size_t rows, size_t columns) {
  std::string out = " VALUES ";
  // k runs on across rows: two rows of three columns give ($1, $2, $3), ($4, $5, $6).
  size_t k = 1;
  for (size_t r = 0; r < rows; ++r) {
    out += r == 0 ? "(" : ", (";
    for (size_t i = 0; i < columns; ++i, ++k) {
      if (i != 0) out.append(", ");
      out.append("$").append(std::to_string(k));
    }
    out += ")";
  }
  return out;
}

}  // namespace

// The CFEs, their bytes and amounts, many rows a statement.
std::string insertCfes(size_t rows) {
  // The 16 passed to values must equal the number of columns named. A CFE already stored is
  // missing from the returned rows, so the key comes back with each id to show which CFEs it
  // belongs to.
  return "INSERT INTO cfe (ruc, tipo, serie, nro, fecha, sucursal, moneda, tipo_cambio, tmst_firma, digest, encoding, "
         "added_at, state, report_day, pag_cta3ros, amounts)" +
         values(rows, 16) + " ON CONFLICT (ruc, tipo, serie, nro) DO NOTHING RETURNING id, ruc, tipo, serie, nro";
}
std::string insertCfeBytes(size_t rows) { return "INSERT INTO cfe_bytes (cfe_id, bytes)" + values(rows, 2); }

std::string statement(std::string_view text, const Dialect& d) {
  std::string out(text);
  const std::pair<std::string_view, std::string_view> words[] = {{"{lockRow}", d.lockRow},
                                                                 {"{lockRows}", d.lockRows},
                                                                 {"{open}", kOpenStates},
                                                                 {"{openReports}", kOpenReportStates},
                                                                 {"{reportColumns}", kReportColumns},
                                                                 {"{day}", kDayIds}};
  // The search starts over after each replacement, so a word used several times is replaced
  // throughout. A piece must not contain its own word, or the loop would not end.
  for (const auto& [word, value] : words)
    for (size_t at; (at = out.find(word)) != std::string::npos;) out.replace(at, word.size(), value);
  return out;
}

}  // namespace xc::outbox::sql
