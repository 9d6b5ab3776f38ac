#include "pg_cluster.h"

#include <glob.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "loopback_server.h"

namespace xctest {
namespace {

// serverBin gives the folder of Debian's PostgreSQL server programs (the
// newest version), or an empty text.
std::string serverBin() {
  glob_t found{};
  std::string out;
  if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
    out = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
  ::globfree(&found);
  return out;
}

// runAs runs a program (as `user` when given) with its output to `log`, and
// gives its exit status.
int runAs(const passwd* user, const std::vector<std::string>& args, const std::string& log) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::freopen(log.c_str(), "a", stdout);
    if (out != nullptr) ::dup2(::fileno(stdout), STDERR_FILENO);
    if (user != nullptr && (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const passwd* runner() { return ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr; }

}  // namespace

PgCluster::PgCluster() {
  bin_ = serverBin();
  if (bin_.empty()) {
    why_ = "no PostgreSQL server programs (/usr/lib/postgresql/*/bin; Debian's postgresql package)";
    return;
  }
  const passwd* user = runner();
  if (::geteuid() == 0 && user == nullptr) {
    why_ = "running as root and there is no postgres user to run PostgreSQL as";
    return;
  }
  std::string templ = (std::filesystem::temp_directory_path() / "xcpg-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    why_ = "no temporary folder";
    return;
  }
  dir_ = templ;
  if (user != nullptr && ::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
    why_ = "cannot give the folder to the postgres user";
    return;
  }
  const std::string data = dir_ + "/data", log = dir_ + "/log.txt";
  if (runAs(user, {bin_ + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync",
                   "--locale=C"},
            log) != 0) {
    why_ = "initdb failed (see " + log + ")";
    return;
  }
  for (int attempt = 0; attempt < 5 && url_.empty(); ++attempt) {
    port_ = closedPort();
    const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                                " -c unix_socket_directories=" + dir_ + " -c fsync=off -c max_connections=60" +
                                (std::getenv("XCTEST_PG_OPTIONS") ? std::string(" ") + std::getenv("XCTEST_PG_OPTIONS") : "");
    if (runAs(user, {bin_ + "/pg_ctl", "-D", data, "-l", dir_ + "/server.txt", "-o", options, "-w", "-t", "60",
                     "start"},
              log) == 0)
      url_ = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
  }
  if (url_.empty()) why_ = "the server did not start (see " + dir_ + "/server.txt)";
}

PgCluster::~PgCluster() {
  if (!url_.empty())
    (void)runAs(runner(), {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, dir_ + "/log.txt");
  if (!dir_.empty() && std::getenv("XCTEST_PG_KEEP") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PgCluster::createDatabase(const std::string& name) {
  if (url_.empty()) return {};
  const std::string psql = "/usr/bin/psql";
  if (runAs(nullptr, {psql, "-q", url_, "-c", "CREATE DATABASE " + name}, dir_ + "/log.txt") != 0) return {};
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace xctest
