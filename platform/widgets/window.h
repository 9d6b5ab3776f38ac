// The window of a form: its caption, where it opens, the buttons of its
// title bar, and whether it is shown.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "progress.h"
#include "widget.h"
#include "../../xcrypto_export.h"

namespace xc::platform {

inline namespace v1 XCRYPTO_GENERATION(v1) {

// The title bar of a window and the buttons it shows.
struct XCRYPTO_EXPORT TitleBar {
  bool shown = true;       // false: the window has no title bar at all
  bool controlbox = true;  // the system menu and the close button
  bool minbutton = true;
  bool maxbutton = true;
  friend bool operator==(const TitleBar&, const TitleBar&) = default;
};

}  // inline namespace v1

class XCRYPTO_EXPORT Window {
 public:
  virtual ~Window() = default;
  // caption gives the text of the title bar (Latin-1).
  virtual std::string caption() const = 0;
  virtual void setCaption(std::string_view text) = 0;
  // autocenter: the window opens centred on the screen.
  virtual bool autocenter() const = 0;
  virtual void setAutocenter(bool centred) = 0;
  virtual TitleBar titlebar() const = 0;
  virtual void setTitlebar(const TitleBar& bar) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // addProgressBar puts a progress bar in the window and gives it.
  virtual std::shared_ptr<ProgressBar> addProgressBar() = 0;
  virtual WindowHandle hwnd() const = 0;
};

// HeadlessWindow holds what it is given; it draws nothing.
class XCRYPTO_EXPORT HeadlessWindow : public Window {
 public:
  HeadlessWindow();
  ~HeadlessWindow() override;
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  std::string caption() const override;
  void setCaption(std::string_view text) override;
  bool autocenter() const override;
  void setAutocenter(bool centred) override;
  TitleBar titlebar() const override;
  void setTitlebar(const TitleBar& bar) override;
  void show() override;
  void hide() override;
  bool visible() const override;
  std::shared_ptr<ProgressBar> addProgressBar() override;
  WindowHandle hwnd() const override;

 private:
  struct State;  // the window's values, the library's own
  std::unique_ptr<State> state_;
};

}  // namespace xc::platform
