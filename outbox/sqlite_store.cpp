// The SQLite backend: one connection through SQLite's C API (loaded when a
// store is first opened, sqlite_api.h), prepared
// statements kept for reuse, parameters $1, $2, ... bound by their numbers.
//
// Checkpoints (the log's pages copied into the file) are made by a thread of
// the connection's own, on a connection of its own, so that a commit does not
// wait for one: each commit is durable in the log before it returns, and a
// checkpoint only copies what the log holds already.
#include "outbox/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "outbox/sql_connection.h"
#include "outbox/sqlite_api.h"

namespace xc::outbox {
namespace {

using namespace sqlite_api;  // libsqlite3's functions, loaded by openSqliteStore

// How many pages the log holds before a checkpoint is asked for (SQLite's
// own default for its checkpoints after a commit).
constexpr int kCheckpointPages = 1000;

// Checkpointer copies the log into the file on a thread and a connection of
// its own when asked; a checkpoint that fails (another connection's in the
// way, or the file busy) is left to the next request or to the last
// connection's close.
class Checkpointer {
 public:
  explicit Checkpointer(std::string path) : path_(std::move(path)) {}
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // ask has a checkpoint made soon; it does not wait for it.
  void ask() {
    {
      std::lock_guard lock(mutex_);
      asked_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, kSqliteBusyMilliseconds);
      // The same durability as the writers' connections: the file is synced
      // before the log is started again.
      (void)sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return asked_ || stop_; });
      if (stop_) break;
      asked_ = false;
      lock.unlock();
      if (db != nullptr) (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
    lock.unlock();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  std::string path_;
  std::mutex mutex_;  // what follows
  std::condition_variable wake_;
  bool asked_ = false, stop_ = false;
  std::thread thread_;
};

class SqliteConnection final : public sql::Connection {
 public:
  explicit SqliteConnection(std::string path) : path_(std::move(path)), checkpointer_(path_) {}
  ~SqliteConnection() override {
    for (auto& [text, statement] : statements_) sqlite3_finalize(statement.handle);
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }

  bool open(std::string* why) {
    // The store holds every CFE with its receiver's data: a new file is the
    // owner's alone, whatever the umask. SQLite gives its log, its index of
    // the log and its journal the mode of the file.
    if (!createPrivate(why)) return false;
    const int rc = sqlite3_open_v2(path_.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *why = "cannot open the store " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      return false;
    }
    sqlite3_busy_timeout(db_, kSqliteBusyMilliseconds);
    sqlite3_extended_result_codes(db_, 1);
    // In place of SQLite's checkpoint in the committing thread.
    sqlite3_wal_hook(db_, &SqliteConnection::committed, this);
    // Pages of 8 KiB hold two CFEs' signed bytes where 4 KiB ones hold one,
    // and a commit writes them in half the calls (a new store only: an
    // existing one keeps its page size). A cache of kSqliteCacheKiB keeps
    // the indexes of a large store in memory, so that an insert or a claim
    // does not read them from the file again. Write-ahead logging lets
    // readers and one writer go on at once; FULL makes each commit durable
    // before it returns, as the outbox needs: nothing is posted before the
    // change it depends on is on disk.
    // A statement's own journal (its undo within the transaction) is kept in
    // memory, not in a temporary file.
    return script("PRAGMA page_size=" + std::to_string(kSqlitePageBytes) + "; PRAGMA cache_size=-" +
                      std::to_string(kSqliteCacheKiB) +
                      "; PRAGMA temp_store=MEMORY; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                      "PRAGMA foreign_keys=ON;",
                  why);
  }

  const sql::Dialect& dialect() const override { return sql::kSqlite; }
  std::string where() const override { return path_; }

  bool run(std::string_view statement, const std::vector<sql::Param>& params, std::vector<sql::Row>* rows,
           std::string* why) override {
    const Prepared* found = prepared(statement, why);
    if (found == nullptr) return false;
    sqlite3_stmt* s = found->handle;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    for (size_t i = 0; i < params.size(); ++i) {
      const int index = i < found->indexOf.size() ? found->indexOf[i] : 0;
      if (index == 0) continue;  // a statement need not use every parameter
      const sql::Param& p = params[i];
      int rc = SQLITE_OK;
      switch (p.kind) {
        case sql::Param::Kind::kInteger:
          rc = sqlite3_bind_int64(s, index, p.integer);
          break;
        case sql::Param::Kind::kText:
          rc = sqlite3_bind_text64(s, index, p.text.data(), p.text.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case sql::Param::Kind::kBytes:
          rc = sqlite3_bind_blob64(s, index, p.text.data(), p.text.size(), SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) return failed(why, statement);
    }
    for (;;) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        const bool out = failed(why, statement);
        sqlite3_reset(s);
        return out;
      }
      if (rows == nullptr) continue;
      sql::Row row;
      const int columns = sqlite3_column_count(s);
      row.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_NULL) {
          row.emplace_back();
          continue;
        }
        const void* data = sqlite3_column_blob(s, c);  // text and numbers as their text too
        const int size = sqlite3_column_bytes(s, c);
        row.emplace_back(std::string(static_cast<const char*>(data), data != nullptr ? static_cast<size_t>(size) : 0));
      }
      rows->push_back(std::move(row));
    }
    sqlite3_reset(s);
    return true;
  }

  bool script(std::string_view statements, std::string* why) override {
    char* message = nullptr;
    const std::string text(statements);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    *why = "the store " + path_ + ": " + (message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }

  bool lockSchema(std::string*) override { return true; }

  // committed is called after each commit with the pages the log holds.
  static int committed(void* self, sqlite3*, const char*, int pages) {
    if (pages >= kCheckpointPages) static_cast<SqliteConnection*>(self)->checkpointer_.ask();
    return SQLITE_OK;
  }
  void unlockSchema() override {}

 private:
  // createPrivate makes the store's file, when missing, readable and
  // writable by its owner alone; an existing file keeps its mode.
  bool createPrivate(std::string* why) {
    if (path_.empty() || path_ == ":memory:") return true;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) return true;
      *why = "cannot make the store " + path_ + ": " + std::strerror(errno);
      return false;
    }
    const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) {
      *why = "cannot make the store " + path_ + " its owner's alone: " + std::strerror(error);
      (void)::unlink(path_.c_str());
      return false;
    }
    return true;
  }

  // A prepared statement, with the index SQLite gives each parameter $k
  // (at k - 1; 0 for one the statement does not use).
  struct Prepared {
    sqlite3_stmt* handle = nullptr;
    std::vector<int> indexOf;
  };

  const Prepared* prepared(std::string_view statement, std::string* why) {
    auto found = statements_.find(statement);
    if (found != statements_.end()) return &found->second;
    Prepared p;
    // SQLite reads "$k" as a name, looked up among those before it, and
    // names each parameter but a bare "?" in the code it makes: a statement
    // of many rows' values cost the square of its parameters. Parameters
    // that come in order, $1 to $n once each, are prepared as "?" (the
    // next number); others as "?k" (the number k); either way $k is bound
    // at index k.
    size_t highest = 0;
    const std::string numbered = numberedParameters(statement, highest);
    if (sqlite3_prepare_v3(db_, numbered.data(), static_cast<int>(numbered.size()), SQLITE_PREPARE_PERSISTENT,
                           &p.handle, nullptr) != SQLITE_OK) {
      failed(why, statement);
      return nullptr;
    }
    const size_t count = static_cast<size_t>(sqlite3_bind_parameter_count(p.handle));
    p.indexOf.resize(std::min(highest, count), 0);
    for (size_t k = 1; k <= p.indexOf.size(); ++k) p.indexOf[k - 1] = static_cast<int>(k);
    return &statements_.emplace(std::string(statement), std::move(p)).first->second;
  }

  // numberedParameters gives the statement with each parameter $k outside
  // quotes written "?" when they all come in order ($1 to $n, each once),
  // else "?k"; `highest` receives the largest k.
  static std::string numberedParameters(std::string_view statement, size_t& highest) {
    struct Found {
      size_t at, length, k;
    };
    std::vector<Found> found;
    char quote = 0;
    for (size_t i = 0; i < statement.size(); ++i) {
      const char c = statement[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '$' && i + 1 < statement.size() && statement[i + 1] >= '1' && statement[i + 1] <= '9') {
        size_t k = 0, j = i + 1;
        for (; j < statement.size() && statement[j] >= '0' && statement[j] <= '9' && k < 1000000; ++j)
          k = k * 10 + static_cast<size_t>(statement[j] - '0');
        found.push_back({i, j - i, k});
        highest = std::max(highest, k);
        i = j - 1;
      }
    }
    bool inOrder = true;
    for (size_t n = 0; n < found.size() && inOrder; ++n) inOrder = found[n].k == n + 1;
    std::string out;
    out.reserve(statement.size());
    size_t from = 0;
    for (const Found& f : found) {
      out.append(statement.substr(from, f.at - from));
      out.append(inOrder ? "?" : "?" + std::string(statement.substr(f.at + 1, f.length - 1)));
      from = f.at + f.length;
    }
    out.append(statement.substr(from));
    return out;
  }

  bool failed(std::string* why, std::string_view statement) {
    std::string head(statement.substr(0, statement.find_first_of(" (")));
    *why = "the store " + path_ + ": " + sqlite3_errmsg(db_) + " (" + head + ")";
    return false;
  }

  std::string path_;
  Checkpointer checkpointer_;  // after db_ closes, the checkpointer ends (members end in reverse)
  sqlite3* db_ = nullptr;
  std::map<std::string, Prepared, std::less<>> statements_;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path, std::string* why) {
  std::string reason;
  if (!loadSqliteApi(&reason)) {
    if (why != nullptr) *why = "the store " + path + ": " + reason;
    return nullptr;
  }
  auto connection = std::make_unique<SqliteConnection>(path);
  std::unique_ptr<Store> store;
  if (connection->open(&reason)) store = sql::makeStore(std::move(connection), &reason);
  if (!store && why != nullptr) *why = reason;
  return store;
}

}  // namespace xc::outbox
