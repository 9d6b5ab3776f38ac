// The outbox's store in one SQLite file on this machine: write-ahead
// logging, a busy time-out so that several processes and threads share it,
// and each change of state in one transaction made durable before it
// returns. `sqlite3 FILE` reads it as it is. Its checkpoints are made by a
// thread of the connection's own, on a connection of its own, and ended
// with it.
#pragma once

#include <memory>
#include <string>

#include "outbox/store.h"

namespace xc::outbox {

// How long a connection waits for another's write transaction.
inline constexpr int kSqliteBusyMilliseconds = 30000;
// The page size of a new store's file, and how much of it a connection
// keeps in memory at most (KiB).
inline constexpr int kSqlitePageBytes = 8192;
inline constexpr int kSqliteCacheKiB = 32768;

// openSqliteStore opens (or makes) the store in the file `path`, its schema
// brought to the current version. It gives null, with `why`, when the file
// cannot be opened or is no store of this outbox. The store given is one
// connection, for one thread at a time; open one a thread.
std::unique_ptr<Store> openSqliteStore(const std::string& path, std::string* why);

}  // namespace xc::outbox
