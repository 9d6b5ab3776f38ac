// The command-line tool's tests' starting point: a scratch folder made the
// working directory, with the test PKI's company certificate (empresa.pem,
// empresa.pfx) and its password file (clave.txt) copied in, and the tool run
// there with its standard error kept in err.txt.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "capture.h"
#include "test_pki.h"

namespace xctest {

class CliFixture : public ::testing::Test {
 protected:
  // `unset`: the environment variables the tool runs without; `leading`: the
  // arguments put before every cli() call's own.
  explicit CliFixture(std::initializer_list<const char*> unset = {}, std::string leading = "");

  void SetUp() override;

  // cli runs the tool with `args` and gives its exit status; its standard
  // output goes to `out` when given, its standard error to err.txt.
  int cli(const std::string& args, std::string* out = nullptr);

  // runCli runs the tool under `env` (words put before the tool, such as
  // "env NAME=VALUE -u OTHER", or empty) with exactly `args`, as cli() does.
  static int runCli(const std::string& env, const std::string& args, std::string* out = nullptr);

  // err gives what the last run wrote on standard error.
  std::string err() const;

  // The options that sign with the company certificate and its password file.
  const std::string kCert = "--cert empresa.pem --password-file clave.txt ";

  const TestPki& pki = TestPki::get();
  ScratchDir scratch;

 private:
  std::string env_, leading_;
};

}  // namespace xctest
