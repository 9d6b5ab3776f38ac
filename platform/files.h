// The file system as the layer uses it: existence tests, bounded whole-file
// reading, whole-file writing that keeps what the user set on the file,
// copying, the working directory and temporary folders. Paths are byte
// strings passed to the system unchanged.
//
// Every reader is bounded and never blocks: a file is read only when it is a
// regular file (a FIFO, a device or a folder is refused without waiting for
// it), and only up to a bound. Where a reader takes `why`, it receives a short
// English reason on failure ("not a regular file", "larger than N bytes", the
// system's error text), for the caller's message.
//
// Every function of this header is thread-safe (the bounds are read from the
// settings' snapshot); a TempDir is for one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc::platform {

// The most bytes a certificate, key or password file may hold: far above any
// real one (a PKCS#12 file with a long chain is some tens of kilobytes).
inline constexpr std::uint64_t kMaxCredentialBytes = 4u << 20;

// fileExists tells whether a regular file (or a link to one) stands at `path`.
// Thread-safe.
XCRYPTO_EXPORT bool fileExists(const std::string& path);

// readCredentialFile gives the whole content of the certificate, key or
// password file at `path`, or no value when it is not a regular file, holds
// more than kMaxCredentialBytes, or cannot be opened or read. Thread-safe.
XCRYPTO_EXPORT std::optional<std::string> readCredentialFile(const std::string& path, std::string* why = nullptr);

// readDocumentFile gives the whole content of the document file at `path`,
// or no value when it is not a regular file, holds more than
// settings().maxDocumentBytes, or cannot be opened or read. Thread-safe.
XCRYPTO_EXPORT std::optional<std::string> readDocumentFile(const std::string& path, std::string* why = nullptr);

// readStandardInput gives all of standard input, or no value when it holds
// more than settings().maxDocumentBytes (nothing past the bound is read) or
// cannot be read. It waits for its writer, as standard input does.
// Thread-safe; threads that read at once share standard input.
XCRYPTO_EXPORT std::optional<std::string> readStandardInput(std::string* why = nullptr);

// readFile gives the whole content of the file at `path`, byte for byte, or
// no value when it is not a regular file, holds more than the larger of the
// two bounds above, or cannot be read. For callers that read both kinds.
// Thread-safe.
XCRYPTO_EXPORT std::optional<std::string> readFile(const std::string& path);

// writeFileAtomic writes `content` as the whole new content of the file at
// `path`. A symbolic link at `path` is followed to the file it names, which is
// the one written; the link stays. The content goes to a temporary file in
// the target's folder, is flushed and renamed over the target, so a crash
// never leaves a half-written file; the new file keeps the permission bits
// (and, where the system allows, the owner) of the file it replaces, and a
// new file gets the usual mode (0666 less the umask).
// When no temporary file can be made or renamed there but the target exists
// and can be opened for writing, the target is written in place (not atomic
// then); a target that is a device or a FIFO is always written in place, and
// a FIFO without a reader is refused rather than waited for.
// It gives true on success and false on failure, in which case no temporary
// file is left and a file replaced by rename is untouched.
// Thread-safe: threads that write one file at once leave one of their contents,
// whole (but in the in-place case).
XCRYPTO_EXPORT bool writeFileAtomic(const std::string& path, std::string_view content, std::string* why = nullptr);

// copyFile copies the file at `from` (read as readFile) over the file at `to`
// (written as writeFileAtomic). It gives true on success, false on failure.
// Thread-safe.
XCRYPTO_EXPORT bool copyFile(const std::string& from, const std::string& to, std::string* why = nullptr);

// createDirectories makes `path` and its missing parents. It gives true when
// the folder exists afterwards. Thread-safe.
XCRYPTO_EXPORT bool createDirectories(const std::string& path);

// workingDirectory gives the path of the process's working directory, or an
// empty text when it cannot be read. Thread-safe.
XCRYPTO_EXPORT std::string workingDirectory();

// TempDir owns a fresh folder of a unique name in the system's temporary
// folder (made with mkdtemp) and removes it, with all it holds, when it is
// destroyed. path() is empty when the folder could not be made. A helper of
// the layer's tools and tests: the shared library does not export it.
// Safe on distinct objects, one thread at a time on one object.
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

namespace xc {

// The whole-file helpers under the names the application procedures use.

// readstringfromfile gives the whole file, byte for byte (as
// platform::readFile reads it); an empty text for a missing or unreadable
// file. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string readstringfromfile(const std::string& path);

// writefilefromstring makes the file at `path` hold exactly `text`, written
// atomically (platform::writeFileAtomic). It gives 1 on success and 0 on
// failure. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT int writefilefromstring(const std::string& path, std::string_view text);

}  // namespace xc
