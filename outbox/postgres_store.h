// The outbox's store in a PostgreSQL database, shared by workers on several
// machines: work is claimed with SELECT ... FOR UPDATE SKIP LOCKED under a
// lease, and migrations run under an advisory lock, once, whoever starts
// first.
#pragma once

#include <memory>
#include <string>

#include "outbox/store.h"

namespace xc::outbox {

// openPostgresStore connects with libpq's URL ("postgresql://USER@HOST:PORT/DB";
// a password is best left to PGPASSFILE or PGPASSWORD) and brings the schema
// to the current version. It gives null, with `why` (the URL's password left
// out), when the connection or the schema fails, or when libpq (loaded on
// the first call, outbox/pq_api.h) cannot be loaded. The store given is one
// connection, for one thread at a time; open one a thread.
std::unique_ptr<Store> openPostgresStore(const std::string& url, std::string* why);

// postgresUrlShown gives the URL with its password, if any, replaced by "***".
std::string postgresUrlShown(const std::string& url);

}  // namespace xc::outbox
