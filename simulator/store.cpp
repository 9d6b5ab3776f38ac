#include "simulator/store.h"

#include <openssl/rand.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "xcrypto.h"

namespace dgi {
namespace {

// The journal holds one line per submission ("S" or "R") and one per CFE
// ("C"), fields separated by tabs; tabs and line breaks in a field become
// blanks.
constexpr const char* kJournal = "journal.txt";

std::string field(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

std::string journalLines(const Submission& s) {
  auto join = [](std::initializer_list<std::string_view> fields) {
    std::string line;
    for (std::string_view f : fields) {
      if (!line.empty()) line += '\t';
      line += field(f);
    }
    return line + '\n';
  };
  std::string out = join({std::string(1, static_cast<char>(s.kind)), std::to_string(s.id), s.token, s.rucEmisor,
                          s.received, s.accepted ? "1" : "0", s.motivo, s.glosa, s.detalle, s.fecha, s.secuencia});
  for (const CfeRecord& c : s.cfes)
    out +=
        join({"C", c.tipo, c.serie, c.nro, c.rucEmisor, c.fecha, c.accepted ? "1" : "0", c.motivo, c.glosa, c.detalle});
  return out;
}

std::string freshToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return xc::cnvHexStrFromBytes(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

}  // namespace

bool Store::open(const std::string& folder, std::string* error) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
  items_.clear();
  nextId_ = 1;
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    if (error != nullptr) *error = "cannot use the store folder " + folder;
    return false;
  }
  return load(error);
}

bool Store::load(std::string* error) {
  std::ifstream in(folder_ + "/" + kJournal, std::ios::binary);
  if (!in) return true;  // a new store
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> f = split(line);
    if (f[0] == "S" || f[0] == "R") {
      if (f.size() != 11) break;
      Submission s;
      s.kind = f[0] == "S" ? Submission::Kind::kEnvelope : Submission::Kind::kReport;
      auto [ptr, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), s.id);
      if (ec != std::errc() || s.id <= 0) break;
      s.token = f[2], s.rucEmisor = f[3], s.received = f[4], s.accepted = f[5] == "1";
      s.motivo = f[6], s.glosa = f[7], s.detalle = f[8], s.fecha = f[9], s.secuencia = f[10];
      items_.push_back(std::move(s));
      nextId_ = std::max(nextId_, items_.back().id + 1);
    } else if (f[0] == "C" && f.size() == 10 && !items_.empty()) {
      items_.back().cfes.push_back({f[1], f[2], f[3], f[4], f[5], f[6] == "1", f[7], f[8], f[9]});
    } else if (!line.empty()) {
      break;
    }
  }
  if (!in.eof()) {
    if (error != nullptr) *error = "the store's journal is damaged at line " + std::to_string(number);
    return false;
  }
  return true;
}

Submission Store::add(Submission submission, std::string_view document) {
  std::lock_guard lock(mutex_);
  submission.id = nextId_++;
  submission.token = freshToken();
  submission.received = xc::iso_datestring();
  if (!folder_.empty()) {
    std::string name = (submission.kind == Submission::Kind::kEnvelope ? "sobre-" : "reporte-") +
                       std::to_string(submission.id) + ".xml";
    xc::writefilefromstring(folder_ + "/" + name, document);
    std::string lines = journalLines(submission);
    if (FILE* f = std::fopen((folder_ + "/" + kJournal).c_str(), "ab")) {
      std::fwrite(lines.data(), 1, lines.size(), f);
      std::fclose(f);
    }
  }
  items_.push_back(submission);
  return submission;
}

std::vector<Submission> Store::find(const std::function<bool(const Submission&)>& match) const {
  std::lock_guard lock(mutex_);
  std::vector<Submission> out;
  for (const Submission& s : items_)
    if (match(s)) out.push_back(s);
  return out;
}

std::optional<Submission> Store::byId(long id) const {
  std::lock_guard lock(mutex_);
  for (const Submission& s : items_)
    if (s.id == id) return s;
  return std::nullopt;
}

}  // namespace dgi
