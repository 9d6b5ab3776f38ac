#include "zorv/value.h"

#include <charconv>
#include <cstdio>

namespace xc::zorv {
namespace {

[[noreturn]] void wrongType(const value& v, value::kind wanted) {
  throw error("a " + std::string(typeName(v.type())) + " where a " + std::string(typeName(wanted)) +
              " was expected");
}

void sameType(const value& a, const value& b) {
  if (a.type() != b.type())
    throw error("a " + std::string(typeName(a.type())) + " compared with a " + std::string(typeName(b.type())));
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string decimal(double n) {
  char buf[400];  // room for the widest fixed-notation double
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(n);
  return std::string(buf, end);
}

}  // namespace

std::string_view typeName(value::kind k) {
  switch (k) {
    case value::kind::boolean: return "boolean";
    case value::kind::number: return "number";
    case value::kind::text: return "text";
    case value::kind::date: return "date";
    case value::kind::object: return "object";
  }
  return "value";
}

bool value::boolean() const {
  if (!isBoolean()) wrongType(*this, kind::boolean);
  return std::get<bool>(v_);
}

double value::number() const {
  if (!isNumber()) wrongType(*this, kind::number);
  return std::get<double>(v_);
}

const std::string& value::text() const {
  if (!isText()) wrongType(*this, kind::text);
  return std::get<std::string>(v_);
}

date value::dateValue() const {
  if (!isDate()) wrongType(*this, kind::date);
  return std::get<date>(v_);
}

const objectref& value::object() const {
  if (!isObject()) wrongType(*this, kind::object);
  return std::get<objectref>(v_);
}

bool value::isempty() const {
  switch (type()) {
    case kind::boolean: return !boolean();
    case kind::number: return number() == 0;
    case kind::text: return text().empty();
    case kind::date: return !dateValue().ok();
    case kind::object: return !object();
  }
  return true;
}

std::string value::display() const {
  switch (type()) {
    case kind::boolean: return boolean() ? ".T." : ".F.";
    case kind::number: return decimal(number());
    case kind::text: return text();
    case kind::date: {
      date d = dateValue();
      if (!d.ok()) return "";
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
      return buf;
    }
    case kind::object: return "object";
  }
  return "";
}

bool prefixequal(const value& stored, const value& searched) {
  sameType(stored, searched);
  if (!stored.isText()) return stored == searched;
  return std::string_view(stored.text()).starts_with(searched.text());
}

bool exactequal(const value& stored, const value& searched) {
  sameType(stored, searched);
  if (!stored.isText()) return stored == searched;
  return trimBlanks(stored.text()) == trimBlanks(searched.text());
}

}  // namespace xc::zorv
