// The file system as the layer uses it: existence tests, whole-file reading,
// atomic whole-file writing, copying, the working directory and temporary
// folders. Paths are byte strings passed to the system unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xc::platform {

// fileExists tells whether a regular file (or a link to one) stands at `path`.
bool fileExists(const std::string& path);

// readFile gives the whole content of the file at `path`, byte for byte, or
// no value when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

// writeFileAtomic writes `content` as the whole new content of the file at
// `path`: it writes a temporary file in the same folder, flushes it and renames
// it over `path`, so a crash never leaves a half-written file. It gives true on
// success and false on failure, in which case `path` is untouched and no
// temporary file is left.
bool writeFileAtomic(const std::string& path, std::string_view content);

// copyFile copies the file at `from` over the file at `to` (atomically, as
// writeFileAtomic). It gives true on success, false on failure.
bool copyFile(const std::string& from, const std::string& to);

// createDirectories makes `path` and its missing parents. It gives true when
// the folder exists afterwards.
bool createDirectories(const std::string& path);

// workingDirectory gives the path of the process's working directory, or an
// empty text when it cannot be read.
std::string workingDirectory();

// TempDir owns a fresh folder of a unique name in the system's temporary
// folder (made with mkdtemp) and removes it, with all it holds, when it is
// destroyed. path() is empty when the folder could not be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "xcrypto");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace xc::platform
