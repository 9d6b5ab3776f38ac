// A throwaway PostgreSQL cluster for the tests: Debian's initdb and pg_ctl
// in a temporary folder, listening on a free loopback port with trust
// authentication, stopped and removed when the object ends. Run as the
// "postgres" user when the tests run as root (PostgreSQL refuses root).
// To look into what the server did: XCTEST_PG_OPTIONS adds server options
// (e.g. "-c log_min_duration_statement=0"), and XCTEST_PG_KEEP keeps the
// folder, its server.txt log with it.
#pragma once

#include <string>

namespace xctest {

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // ok tells whether the cluster runs; why says why not (no PostgreSQL
  // binaries, initdb or the start failed).
  bool ok() const { return !url_.empty(); }
  const std::string& why() const { return why_; }

  // url gives postgresql://postgres@127.0.0.1:PORT/DB for a database made
  // anew (createDatabase) or the default one.
  std::string createDatabase(const std::string& name);
  const std::string& url() const { return url_; }

 private:
  std::string bin_, dir_, url_, why_;
  int port_ = 0;
};

}  // namespace xctest
