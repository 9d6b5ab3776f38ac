// The value of a container cell or a node's tag: a text, a number, a date, a
// boolean or a reference to an object. A cell that was never written holds
// the boolean false, which is what a default-constructed value is.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <chrono>
#include <concepts>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

#include "../xcrypto_export.h"

namespace xc::zorv {

// error is what the class library raises to its caller: a position outside a
// container, values of two types compared, an addition a cell cannot take.
class XCRYPTO_EXPORT error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// objectref refers to an object of any class and keeps it alive. Two
// references are equal when they name the same object.
class XCRYPTO_EXPORT objectref {
 public:
  objectref() = default;
  template <class T>
  objectref(std::shared_ptr<T> object) : object_(std::move(object)), type_(&typeid(T)) {}

  // as gives the object when it is a T (the type it was stored as), or null.
  template <class T>
  std::shared_ptr<T> as() const {
    if (!object_ || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(object_);
  }

  // get gives the object's address, or null for no object.
  const void* get() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const objectref& a, const objectref& b) { return a.object_ == b.object_; }

 private:
  std::shared_ptr<void> object_;
  const std::type_info* type_ = nullptr;
};

// A date without time. The empty date is the default year_month_day (not ok()).
using date = std::chrono::year_month_day;

class XCRYPTO_EXPORT value {
 public:
  enum class kind { boolean, number, text, date, object };

  value() = default;
  value(bool b) : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  value(I n) : v_(static_cast<double>(n)) {}
  template <std::floating_point F>
  value(F n) : v_(static_cast<double>(n)) {}
  value(const char* s) : v_(std::string(s)) {}
  value(std::string s) : v_(std::move(s)) {}
  value(std::string_view s) : v_(std::string(s)) {}
  value(date d) : v_(d) {}
  value(objectref o) : v_(std::move(o)) {}
  template <class T>
  value(std::shared_ptr<T> o) : v_(objectref(std::move(o))) {}
  value(std::nullptr_t) = delete;

  kind type() const { return static_cast<kind>(v_.index()); }
  bool isBoolean() const { return type() == kind::boolean; }
  bool isNumber() const { return type() == kind::number; }
  bool isText() const { return type() == kind::text; }
  bool isDate() const { return type() == kind::date; }
  bool isObject() const { return type() == kind::object; }

  // Each accessor gives the value held, and raises error when the value is of
  // another type.
  bool boolean() const;
  double number() const;
  const std::string& text() const;
  date dateValue() const;
  const objectref& object() const;

  // isempty is true for false, 0, the empty text, the empty date and a
  // reference to no object.
  bool isempty() const;

  // display gives the default display text: a text as it stands, a number in
  // decimal ("12", "0.5"), ".T." or ".F.", a date as "2024-03-05" (the empty
  // date as an empty text), "object" for an object reference.
  std::string display() const;

  // Equal values are of one type and hold the same thing (texts byte for byte).
  friend bool operator==(const value&, const value&) = default;

 private:
  std::variant<bool, double, std::string, date, objectref> v_{false};
};

// typeName gives the lower-case name of a kind of value, as in "text".
XCRYPTO_EXPORT std::string_view typeName(value::kind k);

// prefixequal compares a stored value with a searched one: a stored text
// equals a searched text it begins with (so every text equals the empty
// text); other values are equal when they hold the same thing. It raises
// error when the two are of different types.
XCRYPTO_EXPORT bool prefixequal(const value& stored, const value& searched);

// exactequal compares as prefixequal does, except that two texts are equal
// when they are the same after the shorter is filled out with blanks, so
// trailing blanks do not count. It raises error for different types.
XCRYPTO_EXPORT bool exactequal(const value& stored, const value& searched);

}  // namespace xc::zorv
