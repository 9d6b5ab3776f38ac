// The desktop's progress-bar widget.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <memory>

#include "../../xcrypto_export.h"

namespace xc::platform {

class XCRYPTO_EXPORT ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual double value() const = 0;
  virtual void setValue(double v) = 0;
  virtual double min() const = 0;
  virtual void setMin(double v) = 0;
  virtual double max() const = 0;
  virtual void setMax(double v) = 0;
};

// HeadlessProgressBar holds what it is given; it draws nothing.
class XCRYPTO_EXPORT HeadlessProgressBar : public ProgressBar {
 public:
  HeadlessProgressBar();
  ~HeadlessProgressBar() override;
  HeadlessProgressBar(const HeadlessProgressBar&) = delete;
  HeadlessProgressBar& operator=(const HeadlessProgressBar&) = delete;

  double value() const override;
  void setValue(double v) override;
  double min() const override;
  void setMin(double v) override;
  double max() const override;
  void setMax(double v) override;

 private:
  struct State;  // value, minimum and maximum, the library's own
  std::unique_ptr<State> state_;
};

}  // namespace xc::platform
