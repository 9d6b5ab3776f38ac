#include "capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace xctest {

MessageCapture::MessageCapture() {
  oldBox_ = xc::platform::setMessageBoxSink([this](std::string_view t) {
    std::lock_guard lock(mutex_);
    boxes.emplace_back(t);
  });
  oldLine_ = xc::platform::setMessageLineSink([this](std::string_view t) {
    std::lock_guard lock(mutex_);
    lines.emplace_back(t);
  });
}

MessageCapture::~MessageCapture() {
  xc::platform::setMessageBoxSink(oldBox_);
  xc::platform::setMessageLineSink(oldLine_);
}

FixedClock::FixedClock(std::time_t t) : now_(std::make_shared<std::time_t>(t)) {
  auto now = now_;
  old_ = xc::platform::setClock([now] { return *now; });
}

FixedClock::~FixedClock() { xc::platform::setClock(old_); }

ScratchDir::ScratchDir() {
  old_ = std::filesystem::current_path().string();
  std::string templ = (std::filesystem::temp_directory_path() / "xctest-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = templ;
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::time_t utcTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

void writeText(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

int run(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xctest
