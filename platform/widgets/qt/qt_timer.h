// The timer over QTimer: its ticks arrive on the thread's event loop.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <QTimer>
#include <functional>

#include "../timer.h"
#include "../../../xcrypto_export.h"

namespace xc::platform::qt {

class XCRYPTO_EXPORT QtTimer : public Timer {
 public:
  QtTimer();
  int interval() const override;
  void setInterval(int milliseconds) override;
  void onTick(std::function<void()> handler) override { handler_ = std::move(handler); }
  QTimer& timer() { return timer_; }

 private:
  QTimer timer_;
  std::function<void()> handler_;
};

}  // namespace xc::platform::qt
