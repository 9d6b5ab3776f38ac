// A form's window over a top-level QWidget, and the progress bar over
// QProgressBar.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>

#include "../progress.h"
#include "../window.h"
#include "../../../xcrypto_export.h"

namespace xc::platform::qt {

// QtProgressBar keeps the values it is given and shows them on its bar,
// whole and within the bar's range (Qt's bar holds integers only). Once the
// bar's window is gone it only keeps them.
class XCRYPTO_EXPORT QtProgressBar : public ProgressBar {
 public:
  explicit QtProgressBar(QProgressBar* bar);
  double value() const override { return value_; }
  void setValue(double v) override;
  double min() const override { return min_; }
  void setMin(double v) override;
  double max() const override { return max_; }
  void setMax(double v) override;
  QProgressBar* bar() const { return bar_; }

 private:
  void show();
  QPointer<QProgressBar> bar_;
  double value_ = 0, min_ = 0, max_ = 100;
};

// QtWindow owns its top-level widget; the widgets put in it are laid out
// top to bottom. A centred window is placed on the middle of its screen
// each time it is shown.
class XCRYPTO_EXPORT QtWindow : public Window {
 public:
  QtWindow();
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  std::string caption() const override;
  void setCaption(std::string_view text) override;
  bool autocenter() const override { return autocenter_; }
  void setAutocenter(bool centred) override { autocenter_ = centred; }
  TitleBar titlebar() const override { return titlebar_; }
  void setTitlebar(const TitleBar& bar) override;
  void show() override;
  void hide() override;
  bool visible() const override;
  std::shared_ptr<ProgressBar> addProgressBar() override;
  WindowHandle hwnd() const override { return hwnd_; }

  QWidget* widget() const { return widget_; }

 private:
  QPointer<QWidget> widget_;
  bool autocenter_ = false;
  TitleBar titlebar_;
  WindowHandle hwnd_ = newWindowHandle();
};

}  // namespace xc::platform::qt
