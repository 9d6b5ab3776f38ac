// What the store's users share: times, reasons, states, and the choice of a
// backend by the store's address.
#include "outbox/store.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "outbox/postgres_store.h"
#include "outbox/sqlite_store.h"

namespace xc::outbox {
namespace {

bool readNumber(std::string_view text, size_t at, size_t digits, int& out) {
  if (at + digits > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string isoTime(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::optional<Clock::time_point> parseTime(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!readNumber(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !readNumber(text, 5, 2, month) ||
      text[7] != '-' || !readNumber(text, 8, 2, day))
    return std::nullopt;
  size_t at = 10;
  long long millis = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!readNumber(text, at + 1, 2, hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !readNumber(text, at + 4, 2, minute))
      return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!readNumber(text, at + 1, 2, second)) return std::nullopt;
      at += 3;
    }
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      ++at;
      long long scale = 100;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        millis += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
    }
  }
  long offsetMinutes = 0;
  if (at < text.size()) {
    if (text[at] == 'Z' && at + 1 == text.size()) {
    } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() && text[at + 3] == ':') {
      int oh, om;
      if (!readNumber(text, at + 1, 2, oh) || !readNumber(text, at + 4, 2, om)) return std::nullopt;
      offsetMinutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t utc = timegm(&tm);
  if (utc == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(utc - offsetMinutes * 60) + std::chrono::milliseconds(millis));
}

std::string reasonsText(const std::vector<Reason>& reasons) {
  std::string out;
  for (const Reason& r : reasons) {
    std::string line = r.code + " " + r.gloss;
    if (!r.detail.empty()) line += ": " + r.detail;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    out += line + "\n";
  }
  return out;
}

std::vector<Reason> readReasons(std::string_view text) {
  std::vector<Reason> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    Reason r;
    const size_t blank = line.find(' ');
    r.code = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos) {
      std::string_view rest = line.substr(blank + 1);
      const size_t colon = rest.find(": ");
      r.gloss = std::string(rest.substr(0, colon));
      if (colon != std::string_view::npos) r.detail = std::string(rest.substr(colon + 2));
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string storeUrl(std::string_view url) {
  if (!url.empty()) return std::string(url);
  const char* value = std::getenv(std::string(kStoreVariable).c_str());
  if (value != nullptr && *value != '\0') return value;
  return "sqlite:" + std::string(kDefaultStoreFile);
}

std::unique_ptr<Store> openStore(std::string_view url, std::string* why) {
  const std::string address(url);
  if (address.starts_with("postgresql://") || address.starts_with("postgres://"))
    return openPostgresStore(address, why);
  std::string path = address.starts_with("sqlite:") ? address.substr(7) : address;
  if (path.starts_with("//")) path.erase(0, 2);  // sqlite:///abs/path
  if (path.empty() || (address.find("://") != std::string::npos && !address.starts_with("sqlite:"))) {
    if (why != nullptr)
      *why = "the store's address " + address + " is neither sqlite:PATH nor a postgresql:// URL";
    return nullptr;
  }
  return openSqliteStore(path, why);
}

}  // namespace xc::outbox
