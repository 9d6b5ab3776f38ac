// How the tests print a value when an expectation fails: its type and text.
#pragma once

#include <ostream>

#include "zorv/value.h"

namespace xc::zorv {

inline void PrintTo(const value& v, std::ostream* os) { *os << typeName(v.type()) << " \"" << v.display() << '"'; }

}  // namespace xc::zorv
