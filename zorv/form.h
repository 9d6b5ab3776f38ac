// What every form of the screens offers: the action code shared by all forms,
// the hook that tells a form an action was performed, and the look of its
// window.
#pragma once

#include <string>

#include "value.h"

namespace xc::zorv {

class form {
 public:
  virtual ~form() = default;

  // getAction gives the action code shared by all forms: the last one set by
  // any form, or false before any was.
  value getAction() const;

  // setAction sets the action code that every form reads.
  void setAction(value code);

  // actionPerformed is the hook a screen fills in; it does nothing here.
  virtual void actionPerformed() {}

  std::string caption = "Form1";  // the title bar's text
  bool autocenter = false;        // centred on the screen when shown
  bool titlebar = true;
  bool controlbox = true;
  bool minbutton = true;
  bool maxbutton = true;
};

}  // namespace xc::zorv
