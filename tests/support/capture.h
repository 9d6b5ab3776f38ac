// Test helpers: captured messages, a set clock, a scratch working directory.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message.h"

namespace xctest {

// MessageCapture records what the layer shows in the message box and on the
// message line while it lives. Its sinks may be called from several threads;
// read boxes and lines once they are done.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  std::vector<std::string> boxes;
  std::vector<std::string> lines;
  void clear() { boxes.clear(), lines.clear(); }

 private:
  std::mutex mutex_;
  xc::platform::MessageSink oldBox_, oldLine_;
};

// FixedClock sets the layer's clock while it lives.
class FixedClock {
 public:
  explicit FixedClock(std::time_t t);
  ~FixedClock();
  void set(std::time_t t) { *now_ = t; }

 private:
  std::shared_ptr<std::time_t> now_;
  xc::platform::ClockSource old_;
};

// ScratchDir makes a fresh folder, makes it the working directory while it
// lives, and removes it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string old_;
};

// utcTime gives the time of a UTC date and time.
std::time_t utcTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// writeText writes a file (test setup; fails the test when it cannot).
void writeText(const std::string& path, const std::string& content);

// run runs a shell command and gives its exit status; its standard output
// goes to `out` when given.
int run(const std::string& command, std::string* out = nullptr);

}  // namespace xctest
