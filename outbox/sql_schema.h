// The store's schema (internal): its tables, made by one migration a
// version, and the step that brings a store to the current version.
#pragma once

#include <string>

#include "outbox/sql_connection.h"

namespace xc::outbox::sql {

// currentSchemaVersion gives the version this build's migrations bring a
// store to. Thread-safe.
int currentSchemaVersion();

// migrate brings the store's schema from its version to the current one,
// each migration in the same transaction as the row that records it, under
// the connection's schema lock (whoever starts first migrates, the others
// find it done). False, with `why`, when a statement fails or the store's
// version is newer than this build's. The connection's thread rules apply.
[[nodiscard]] bool migrate(Connection& c, std::string* why);

// storedSchemaVersion gives the store's version; 0 when it cannot be read.
int storedSchemaVersion(Connection& c);

}  // namespace xc::outbox::sql
