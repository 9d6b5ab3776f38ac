// What every form of the screens offers: the action code shared by all forms,
// the hook that tells a form an action was performed, and its window.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "../platform/widgets/window.h"
#include "value.h"
#include "../xcrypto_export.h"

namespace xc::zorv {

class XCRYPTO_EXPORT form {
 public:
  // The form opens the window it is given, or one of the widget backend in
  // force, with the caption "Form1".
  explicit form(std::shared_ptr<platform::Window> window = nullptr);
  virtual ~form() = default;

  // getAction gives the action code shared by all forms: the last one set by
  // any form, or false before any was.
  value getAction() const;

  // setAction sets the action code that every form reads.
  void setAction(value code);

  // actionPerformed is the hook a screen fills in; it does nothing here.
  virtual void actionPerformed() {}

  // The window; null only when the backend could not make one, and then
  // the operations below do nothing and read as empty.
  std::shared_ptr<platform::Window> window;

  // caption is the title bar's text.
  std::string caption() const;
  void caption(std::string_view text);
  // autocenter: the form opens centred on the screen.
  bool autocenter() const;
  void autocenter(bool centred);
  // titlebar: the title bar and the buttons it shows.
  platform::TitleBar titlebar() const;
  void titlebar(const platform::TitleBar& bar);
  void show();
  void hide();
  bool visible() const;
};

}  // namespace xc::zorv
