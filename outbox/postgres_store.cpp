// The PostgreSQL backend: one libpq connection; parameters sent apart from
// the statement (texts as text, bytes in binary), results read in binary
// (bytes as they are, integers turned into their decimal text).
#include "outbox/postgres_store.h"

#include <map>
#include <memory>

#include "outbox/pq_api.h"
#include "outbox/sql_connection.h"

namespace xc::outbox {
namespace {

// libpq's functions, once openPostgresStore has found them loaded:
// everything below runs after that.
const PqApi& libpq() { return *pqApi(); }

// The column types the store's statements give, by their OIDs.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kCharOid = 18, kNameOid = 19, kInt8Oid = 20, kInt2Oid = 21,
              kInt4Oid = 23, kTextOid = 25, kUnknownOid = 705, kVarcharOid = 1043;

// bigEndian reads a binary integer of `size` bytes, as PostgreSQL sends it.
std::int64_t bigEndian(const char* data, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
  if (size < 8 && size > 0 && (v >> (8 * size - 1)) != 0) v |= ~0ull << (8 * size);  // its sign
  return static_cast<std::int64_t>(v);
}
// The advisory lock that serialises migrations: any fixed number of ours.
constexpr const char* kSchemaLock = "SELECT pg_advisory_lock(2026122001)";
constexpr const char* kSchemaUnlock = "SELECT pg_advisory_unlock(2026122001)";

struct ResultFree {
  void operator()(PGresult* r) const { libpq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

void quietNotice(void*, const char*) {}

std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

class PostgresConnection final : public sql::Connection {
 public:
  explicit PostgresConnection(std::string url) : url_(std::move(url)), shown_(postgresUrlShown(url_)) {}
  ~PostgresConnection() override {
    if (conn_ != nullptr) libpq().PQfinish(conn_);
  }

  bool open(std::string* why) {
    conn_ = libpq().PQconnectdb(url_.c_str());
    if (conn_ == nullptr || libpq().PQstatus(conn_) != CONNECTION_OK) {
      *why = "cannot connect to the store " + shown_ + ": " +
             (conn_ != nullptr ? oneLine(libpq().PQerrorMessage(conn_)) : std::string("out of memory"));
      return false;
    }
    libpq().PQsetNoticeProcessor(conn_, quietNotice, nullptr);
    return script("SET client_min_messages = warning", why);
  }

  const sql::Dialect& dialect() const override { return sql::kPostgres; }
  std::string where() const override { return shown_; }

  bool run(std::string_view statement, const std::vector<sql::Param>& params, std::vector<sql::Row>* rows,
           std::string* why) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const sql::Param& p = params[i];
      if (p.kind == sql::Param::Kind::kInteger) {
        texts[i] = std::to_string(p.integer);
        values[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
      } else {
        // A text is sent with its length; libpq reads a text parameter up to
        // its NUL, so a text holds none (the store writes none).
        texts[i] = std::string(p.text);
        values[i] = texts[i].c_str();
        lengths[i] = static_cast<int>(texts[i].size());
        formats[i] = p.kind == sql::Param::Kind::kBytes ? 1 : 0;
      }
    }
    // Each statement is prepared once on the connection, then run by its name.
    auto found = prepared_.find(statement);
    if (found == prepared_.end()) {
      const std::string name = "s" + std::to_string(prepared_.size() + 1);
      const std::string text(statement);
      Result made(libpq().PQprepare(conn_, name.c_str(), text.c_str(), static_cast<int>(params.size()), nullptr));
      if (!made || libpq().PQresultStatus(made.get()) != PGRES_COMMAND_OK) return failed(why, statement, made.get());
      found = prepared_.emplace(std::string(statement), name).first;
    }
    Result r(libpq().PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(params.size()), values.data(),
                            lengths.data(), formats.data(), 1));
    const ExecStatusType status = r ? libpq().PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return failed(why, statement, r.get());
    if (rows == nullptr || status != PGRES_TUPLES_OK) return true;
    const int n = libpq().PQntuples(r.get()), columns = libpq().PQnfields(r.get());
    std::vector<Oid> types(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      types[static_cast<size_t>(c)] = libpq().PQftype(r.get(), c);
      switch (types[static_cast<size_t>(c)]) {
        case kBoolOid: case kByteaOid: case kCharOid: case kNameOid: case kInt8Oid: case kInt2Oid: case kInt4Oid:
        case kTextOid: case kUnknownOid: case kVarcharOid:
          break;
        default:
          *why = "the store " + shown_ + ": a column of a type it does not read (OID " +
                 std::to_string(types[static_cast<size_t>(c)]) + ")";
          return false;
      }
    }
    rows->reserve(rows->size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      sql::Row row;
      row.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (libpq().PQgetisnull(r.get(), i, c)) {
          row.emplace_back();
          continue;
        }
        const char* value = libpq().PQgetvalue(r.get(), i, c);
        const int size = libpq().PQgetlength(r.get(), i, c);
        switch (types[static_cast<size_t>(c)]) {
          case kInt8Oid: case kInt4Oid: case kInt2Oid:
            row.emplace_back(std::to_string(bigEndian(value, size)));
            break;
          case kBoolOid:
            row.emplace_back(size == 1 && value[0] != 0 ? "1" : "0");
            break;
          default:
            row.emplace_back(std::string(value, static_cast<size_t>(size)));
        }
      }
      rows->push_back(std::move(row));
    }
    return true;
  }

  bool script(std::string_view statements, std::string* why) override {
    const std::string text(statements);
    Result r(libpq().PQexec(conn_, text.c_str()));
    const ExecStatusType status = r ? libpq().PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    return failed(why, statements, r.get());
  }

  bool lockSchema(std::string* why) override { return script(kSchemaLock, why); }
  void unlockSchema() override {
    std::string ignored;
    (void)script(kSchemaUnlock, &ignored);
  }

 private:
  bool failed(std::string* why, std::string_view statement, const PGresult* r) {
    const std::string head(statement.substr(0, statement.find_first_of(" (")));
    std::string message = r != nullptr ? libpq().PQresultErrorMessage(r) : "";
    if (message.empty()) message = libpq().PQerrorMessage(conn_);
    *why = "the store " + shown_ + ": " + oneLine(message) + " (" + head + ")";
    return false;
  }

  std::string url_, shown_;
  PGconn* conn_ = nullptr;
  std::map<std::string, std::string, std::less<>> prepared_;  // statement, its name
};

}  // namespace

std::string postgresUrlShown(const std::string& url) {
  // scheme://user:password@host...: the password is what lies between the
  // first ":" after the scheme and the "@".
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t at = url.find('@', scheme + 3);
  if (at == std::string::npos) return url;
  const size_t colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::unique_ptr<Store> openPostgresStore(const std::string& url, std::string* why) {
  std::string reason;
  // libpq is loaded with the first PostgreSQL store.
  if (pqApi(&reason) == nullptr) {
    if (why != nullptr) *why = "cannot connect to the store " + postgresUrlShown(url) + ": " + reason;
    return nullptr;
  }
  auto connection = std::make_unique<PostgresConnection>(url);
  std::unique_ptr<Store> store;
  if (connection->open(&reason)) store = sql::makeStore(std::move(connection), &reason);
  if (!store && why != nullptr) *why = reason;
  return store;
}

}  // namespace xc::outbox
