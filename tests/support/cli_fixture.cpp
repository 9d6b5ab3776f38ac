#include "cli_fixture.h"

#include <filesystem>

#include "platform/files.h"

namespace xctest {

CliFixture::CliFixture(std::initializer_list<const char*> unset, std::string leading) : leading_(std::move(leading)) {
  for (const char* name : unset) env_ += std::string(env_.empty() ? "env" : "") + " -u " + name;
}

void CliFixture::SetUp() {
  std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
  std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
  writeText(scratch.file("clave.txt"), pki.company.password + "\n");
}

int CliFixture::cli(const std::string& args, std::string* out) { return runCli(env_, leading_ + args, out); }

int CliFixture::runCli(const std::string& env, const std::string& args, std::string* out) {
  return run((env.empty() ? std::string() : env + " ") + XCRYPTO_CLI + " " + args + " 2>err.txt", out);
}

std::string CliFixture::err() const { return xc::readstringfromfile(scratch.file("err.txt")); }

}  // namespace xctest
