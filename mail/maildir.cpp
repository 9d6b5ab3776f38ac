// A Maildir read: the messages of new/ and the unseen ones of cur/, each
// marked seen in cur/ once taken.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "mail/mail.h"
#include "platform/files.h"

namespace xc::mail {
namespace {

namespace fs = std::filesystem;

// The info part of a name in cur/: "NAME:2,FLAGS".
constexpr std::string_view kInfo = ":2,";

// isSeen tells whether a name of cur/ carries the S flag.
bool isSeen(const std::string& name) {
  const size_t info = name.rfind(kInfo);
  return info != std::string::npos && name.find('S', info + kInfo.size()) != std::string::npos;
}

// seenName gives the name a message takes in cur/ once read: its flags kept
// (in ASCII order, as Maildir asks) with S among them.
std::string seenName(const std::string& name) {
  const size_t info = name.rfind(kInfo);
  std::string base = info == std::string::npos ? name : name.substr(0, info);
  std::string flags = info == std::string::npos ? "" : name.substr(info + kInfo.size());
  if (flags.find('S') == std::string::npos) flags += 'S';
  std::sort(flags.begin(), flags.end());
  return base + std::string(kInfo) + flags;
}

// listFolder adds the regular files of dir/sub, but hidden ones, to `names`.
bool listFolder(const fs::path& folder, bool unseenOnly, std::vector<fs::path>& paths, std::string& why) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    why = "the Maildir folder " + folder.string() + " cannot be read: " + ec.message();
    return false;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      why = "the Maildir folder " + folder.string() + " cannot be read: " + ec.message();
      return false;
    }
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (unseenOnly && isSeen(name)) continue;
    paths.push_back(it->path());
  }
  return true;
}

}  // namespace

inline namespace v1 {

bool unreadMessages(const std::string& dir, std::vector<MaildirEntry>& out, std::string& why,
                    const ReadLimits& limits) {
  try {
    std::vector<fs::path> paths;
    if (!listFolder(fs::path(dir) / "new", false, paths, why)) return false;
    if (!listFolder(fs::path(dir) / "cur", true, paths, why)) return false;
    // Maildir names begin with the time of delivery: by name, oldest first.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& path : paths) {
      if (out.size() >= limits.maxMessages) break;
      MaildirEntry entry;
      entry.path = path.string();
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      if (ec) continue;  // gone meanwhile: another reader took it
      if (size > limits.maxMessageBytes) {
        entry.message.error = "a message longer than " + std::to_string(limits.maxMessageBytes) + " bytes";
      } else if (auto text = platform::readFile(entry.path)) {
        entry.message = readMessage(*text, limits);
      } else {
        continue;  // gone meanwhile
      }
      out.push_back(std::move(entry));
    }
    return true;
  } catch (const std::exception&) {
    why = "out of memory reading the Maildir";
    return false;
  }
}

bool markRead(const MaildirEntry& entry, std::string& why) {
  try {
    const fs::path from(entry.path);
    const fs::path to = from.parent_path().parent_path() / "cur" / seenName(from.filename().string());
    // rename takes the message for one reader alone: a second one finds it gone.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      why = "the message " + from.filename().string() + " cannot be marked read: " + std::strerror(errno);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    why = "out of memory marking the message read";
    return false;
  }
}

}  // inline namespace v1
}  // namespace xc::mail
