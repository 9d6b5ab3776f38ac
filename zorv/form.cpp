#include "zorv/form.h"

#include <utility>

namespace xc::zorv {
namespace {

// One code for all forms of the process: forms hand actions to each other
// through it.
value& sharedAction() {
  static value code;
  return code;
}

}  // namespace

value form::getAction() const { return sharedAction(); }

void form::setAction(value code) { sharedAction() = std::move(code); }

}  // namespace xc::zorv
