// barra_de_progreso: the small form with a progress bar that long operations
// show. It has no failure handling of its own: a failure of the bar reaches
// the caller.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <memory>
#include <string>

#include "../platform/widgets/progress.h"
#include "../platform/widgets/window.h"
#include "form.h"
#include "../xcrypto_export.h"

namespace xc::zorv {

class XCRYPTO_EXPORT barra_de_progreso : public form {
 public:
  // The form is centred, with a title bar but no control box, minimise or
  // maximise button, and the caption "Form1". Without a bar of the caller's
  // it puts one in its window (a headless one when it has no window).
  explicit barra_de_progreso(std::shared_ptr<platform::ProgressBar> bar = nullptr,
                             std::shared_ptr<platform::Window> window = nullptr);

  std::shared_ptr<platform::ProgressBar> barra;

  // set_progress makes `progress` the bar's value; 0 is shown as 1.
  void set_progress(double progress);

  // set_max sets the bar's maximum.
  void set_max(double maximum);

  // set_title sets the form's caption.
  void set_title(std::string title);
};

}  // namespace xc::zorv
