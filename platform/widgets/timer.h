// The desktop's timer: raises its tick every `interval` milliseconds while
// the interval is above 0.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <functional>
#include <memory>

#include "../../xcrypto_export.h"

namespace xc::platform {

class XCRYPTO_EXPORT Timer {
 public:
  virtual ~Timer() = default;
  // interval gives the tick period in milliseconds; 0 means stopped.
  virtual int interval() const = 0;
  // setInterval sets the tick period; 0 (or less) stops the timer.
  virtual void setInterval(int milliseconds) = 0;
  // onTick sets what runs at each tick; an empty handler runs nothing.
  virtual void onTick(std::function<void()> handler) = 0;
};

// HeadlessTimer keeps no time: tick() stands for one period elapsing.
class XCRYPTO_EXPORT HeadlessTimer : public Timer {
 public:
  HeadlessTimer();
  ~HeadlessTimer() override;
  HeadlessTimer(const HeadlessTimer&) = delete;
  HeadlessTimer& operator=(const HeadlessTimer&) = delete;

  int interval() const override;
  void setInterval(int milliseconds) override;
  void onTick(std::function<void()> handler) override;

  // tick raises one tick when the timer runs (interval above 0). It gives
  // whether it raised one.
  bool tick();

 private:
  struct State;  // interval and handler, the library's own
  std::unique_ptr<State> state_;
};

}  // namespace xc::platform
