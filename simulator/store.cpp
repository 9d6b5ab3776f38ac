#include "simulator/store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "xcrypto.h"

namespace dgi {
namespace {

// The journal holds one line per submission ("S" or "R") and one per CFE
// ("C") after it, fields separated by tabs; tabs and line breaks in a field
// become blanks. A submission's line holds the number of its CFE lines, so
// that a record cut short is known, then its Idemisor and Fechahora; a CFE's
// line ends with its TmstFirma and its amounts. Lines of earlier runs end sooner: a
// submission's without the number or without the last two fields, a CFE's
// without TmstFirma or its amounts; each is read with what it holds.
constexpr const char* kJournal = "journal.txt";
constexpr size_t kHeadFields = 14, kCountedHeadFields = 12, kLegacyHeadFields = 11;
constexpr size_t kCfeFields = 12, kTimedCfeFields = 11, kLegacyCfeFields = 10;

// What a document's file is called, by the kind of submission.
std::string_view documentPrefix(Submission::Kind kind) {
  return kind == Submission::Kind::kEnvelope ? "sobre-" : "reporte-";
}

std::string field(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

void clean(std::string& text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
}

// clean makes every text of a submission what the journal keeps of it.
void clean(Submission& s) {
  for (std::string* t : {&s.token, &s.rucEmisor, &s.received, &s.motivo, &s.glosa, &s.detalle, &s.fecha, &s.secuencia,
                         &s.idemisor, &s.fechahora})
    clean(*t);
  for (CfeRecord& c : s.cfes)
    for (std::string* t :
         {&c.tipo, &c.serie, &c.nro, &c.rucEmisor, &c.fecha, &c.motivo, &c.glosa, &c.detalle, &c.tmstFirma, &c.amounts})
      clean(*t);
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

template <typename Number>
bool number(std::string_view text, Number& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool flag(std::string_view text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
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
                          s.received, s.accepted ? "1" : "0", s.motivo, s.glosa, s.detalle, s.fecha, s.secuencia,
                          std::to_string(s.cfes.size()), s.idemisor, s.fechahora});
  for (const CfeRecord& c : s.cfes)
    out += join({"C", c.tipo, c.serie, c.nro, c.rucEmisor, c.fecha, c.accepted ? "1" : "0", c.motivo, c.glosa,
                 c.detalle, c.tmstFirma, c.amounts});
  return out;
}

// A submission's line: the submission and the number of CFE lines that
// follow (-1: not said, a line of an earlier run).
struct Head {
  Submission s;
  long cfes = -1;
};

std::optional<Head> parseHead(const std::vector<std::string_view>& f) {
  if (f.size() != kHeadFields && f.size() != kCountedHeadFields && f.size() != kLegacyHeadFields) return std::nullopt;
  Head h;
  h.s.kind = f[0] == "S" ? Submission::Kind::kEnvelope : Submission::Kind::kReport;
  if (!number(f[1], h.s.id) || h.s.id <= 0 || !flag(f[5], h.s.accepted)) return std::nullopt;
  if (f.size() >= kCountedHeadFields && (!number(f[11], h.cfes) || h.cfes < 0)) return std::nullopt;
  if (h.s.kind == Submission::Kind::kReport && h.cfes > 0) return std::nullopt;
  h.s.token = f[2], h.s.rucEmisor = f[3], h.s.received = f[4];
  h.s.motivo = f[6], h.s.glosa = f[7], h.s.detalle = f[8], h.s.fecha = f[9], h.s.secuencia = f[10];
  if (f.size() == kHeadFields) h.s.idemisor = f[12], h.s.fechahora = f[13];
  return h;
}

std::optional<CfeRecord> parseCfe(const std::vector<std::string_view>& f) {
  CfeRecord c;
  if ((f.size() != kCfeFields && f.size() != kTimedCfeFields && f.size() != kLegacyCfeFields) ||
      !flag(f[6], c.accepted))
    return std::nullopt;
  c.tipo = f[1], c.serie = f[2], c.nro = f[3], c.rucEmisor = f[4], c.fecha = f[5];
  c.motivo = f[7], c.glosa = f[8], c.detalle = f[9];
  if (f.size() >= kTimedCfeFields) c.tmstFirma = f[10];
  if (f.size() == kCfeFields) c.amounts = f[11];
  return c;
}

// The keys of the indexes: fields joined by NUL, which no XML text holds.
std::string key(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    out += p;
    out += '\0';
  }
  return out;
}

std::string freshToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return xc::cnvHexStrFromBytes(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string systemText(int err) { return std::strerror(err); }

// shown gives a line's start, for a note.
std::string shown(std::string_view line) {
  std::string out = field(line.substr(0, 80));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return line.size() > 80 ? out + "..." : out;
}

// readWhole reads all of the file behind `fd` into `text`; false, with the
// reason in `error`, when it cannot be read.
bool readWhole(int fd, std::string& text, std::string* error) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error != nullptr) *error = "cannot read the store's journal: " + systemText(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// JournalReplay reads a journal's text line by line: each whole record goes
// to `keep` (which gives false when its IDReceptor was kept already), a
// damaged one is skipped and a record cut short at the end is dropped, each
// told in `notes`.
class JournalReplay {
 public:
  using Keep = std::function<bool(Submission)>;

  JournalReplay(std::string_view text, Keep keep, std::vector<std::string>* notes)
      : text_(text), keep_(std::move(keep)), notes_(notes) {}

  // run reads every line, then settles what the journal's end left.
  void run() {
    while (at_ < text_.size() && readLine()) {
    }
    settleEnd();
  }

  // goodEnd is where what follows is not a whole record.
  size_t goodEnd() const { return goodEnd_; }
  // highest is the highest IDReceptor seen anywhere, whole or not.
  long highest() const { return highest_; }

 private:
  // The record being read: its submission, where it began, and what is wrong
  // with a line of it.
  struct Pending {
    Head head;
    size_t line = 0;
    std::string idText, damage;
  };

  void note(const std::string& text) {
    if (notes_ != nullptr) notes_->push_back(text);
  }

  void seen(std::string_view idField) {
    long id = 0;
    if (number(idField, id)) highest_ = std::max(highest_, id);
  }

  std::string damaged(std::string_view line) const {
    return "line " + std::to_string(lineNumber_) + " is damaged (" + shown(line) + ")";
  }

  void markDamaged(std::string_view line) {
    if (pending_->damage.empty()) pending_->damage = damaged(line);
  }

  std::string pendingId() const { return pending_->idText.empty() ? std::string("unknown") : pending_->idText; }

  void keepPending() {
    const std::string told = "journal line " + std::to_string(pending_->line) + ": IDReceptor " + pending_->idText +
                             " once more; a query by IDReceptor finds the first";
    if (!keep_(std::move(pending_->head.s))) note(told);
    pending_.reset();
  }

  void dropPending(const std::string& why) {
    note("journal line " + std::to_string(pending_->line) + ": the record of IDReceptor " + pendingId() +
         " is skipped: " + why);
    pending_.reset();
  }

  // A record of an earlier run says no number of CFE lines: it is whole when
  // none of its lines was damaged.
  bool pendingUncounted() const { return pending_ && pending_->head.cfes < 0 && pending_->damage.empty(); }

  bool pendingComplete() const {
    return pending_ && pending_->damage.empty() && pending_->head.cfes >= 0 &&
           pending_->head.s.cfes.size() == static_cast<size_t>(pending_->head.cfes);
  }

  // readLine reads the next line; false when it is the last one, cut short.
  bool readLine() {
    const size_t begin = at_, newline = text_.find('\n', at_);
    ++lineNumber_;
    if (newline == std::string_view::npos) {
      tornAt_ = begin;
      return false;
    }
    std::string_view line = text_.substr(begin, newline - begin);
    at_ = newline + 1;
    if (line.empty()) {
      if (!pending_) goodEnd_ = at_;
      return true;
    }
    std::vector<std::string_view> f = split(line);
    if (f[0] == "S" || f[0] == "R")
      startRecord(f, line, begin);
    else if (f[0] == "C" && pending_)
      addCfe(f, line);
    else if (pending_)
      markDamaged(line);
    else
      note("journal " + damaged(line) + ": skipped");
    if (pendingComplete()) {
      keepPending();
      goodEnd_ = at_;
    }
    return true;
  }

  // startRecord begins a submission's record at a line "S" or "R".
  void startRecord(const std::vector<std::string_view>& f, std::string_view line, size_t begin) {
    // The record before ends here: one of an earlier run is whole now.
    if (pendingUncounted()) keepPending();
    if (pending_) dropPending(pending_->damage.empty() ? "CFE lines are missing" : pending_->damage);
    goodEnd_ = begin;
    std::optional<Head> head = parseHead(f);
    pending_ = Pending{head ? std::move(*head) : Head{}, lineNumber_, f.size() > 1 ? std::string(f[1]) : "", ""};
    if (f.size() > 1) seen(f[1]);
    if (!head) pending_->damage = damaged(line);
  }

  // addCfe adds a line "C" to the envelope's record being read.
  void addCfe(const std::vector<std::string_view>& f, std::string_view line) {
    std::optional<CfeRecord> c = parseCfe(f);
    std::vector<CfeRecord>& cfes = pending_->head.s.cfes;
    const bool fits = pending_->head.cfes < 0 || cfes.size() < static_cast<size_t>(pending_->head.cfes);
    if (c && fits && pending_->head.s.kind == Submission::Kind::kEnvelope)
      cfes.push_back(std::move(*c));
    else
      markDamaged(line);
  }

  // settleEnd deals with the journal's end: a record cut short there was
  // being written when a run ended, before it was answered. It is cut off, so
  // that the next record starts on a line of its own.
  void settleEnd() {
    if (pendingUncounted()) {
      keepPending();  // of an earlier run, whole unless a line was cut (dropped below)
      goodEnd_ = tornAt_.value_or(text_.size());
    }
    if (pending_) {
      note("journal line " + std::to_string(pending_->line) + ": the last record (IDReceptor " + pendingId() +
           ") is incomplete and was never acknowledged: dropped" +
           (pending_->damage.empty() ? std::string() : " (" + pending_->damage + ")"));
      pending_.reset();
    }
    if (tornAt_) {
      std::string_view line = text_.substr(*tornAt_);
      std::vector<std::string_view> f = split(line);
      if ((f[0] == "S" || f[0] == "R") && f.size() > 2) seen(f[1]);
      note("journal line " + std::to_string(lineNumber_) + " was cut off: dropped (" + shown(line) + ")");
    }
  }

  std::string_view text_;
  Keep keep_;
  std::vector<std::string>* notes_;
  std::optional<Pending> pending_;
  long highest_ = 0;
  size_t goodEnd_ = 0, at_ = 0, lineNumber_ = 0;
  std::optional<size_t> tornAt_;
};

// sweepDocuments counts the numbers of the documents in `folder` as given,
// giving the highest, and removes temporary files of writes that never
// ended, telling how many in `notes`.
long sweepDocuments(const std::string& folder, std::vector<std::string>* notes) {
  long highest = 0;
  std::error_code ec;
  size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    for (Submission::Kind kind : {Submission::Kind::kEnvelope, Submission::Kind::kReport}) {
      std::string_view prefix = documentPrefix(kind);
      if (name.rfind(prefix, 0) != 0) continue;
      size_t dot = name.find(".xml", prefix.size());
      if (dot == std::string::npos) continue;
      long id = 0;
      if (number(std::string_view(name).substr(prefix.size(), dot - prefix.size()), id)) highest = std::max(highest, id);
      if (name.compare(dot, std::string::npos, ".xml") != 0 && name.compare(dot, 8, ".xml.tmp") == 0 &&
          std::filesystem::remove(entry.path(), ec))
        ++removed;
    }
  }
  if (removed > 0 && notes != nullptr)
    notes->push_back("removed " + std::to_string(removed) + " temporary file(s) of writes that never ended");
  return highest;
}

}  // namespace

Store::~Store() {
  if (journalFd_ >= 0) ::close(journalFd_);
  if (folderFd_ >= 0) ::close(folderFd_);
}

bool Store::open(const std::string& folder, std::string* error, std::vector<std::string>* notes) {
  folder_ = folder;
  if (folder.empty()) return true;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return fail("cannot use the store folder " + folder + ": " + systemText(errno));
  const std::string journal = folder + "/" + kJournal;
  journalFd_ = ::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (journalFd_ < 0) return fail("cannot open the store's journal " + journal + ": " + systemText(errno));
  if (::fsync(folderFd_) != 0) return fail("cannot flush the store folder " + folder + ": " + systemText(errno));
  return load(error, notes);
}

bool Store::load(std::string* error, std::vector<std::string>* notes) {
  std::string text;
  if (!readWhole(journalFd_, text, error)) return false;
  JournalReplay replay(
      text,
      [this](Submission s) {
        const bool first = byId_.count(s.id) == 0;
        keep(std::move(s));
        return first;
      },
      notes);
  replay.run();
  const size_t goodEnd = replay.goodEnd();
  journalSize_ = static_cast<long long>(goodEnd);
  if (goodEnd < text.size()) {
    journalCut_ = ::ftruncate(journalFd_, static_cast<off_t>(goodEnd)) == 0 && ::fsync(journalFd_) == 0;
    if (!journalCut_ && notes != nullptr)
      notes->push_back("the journal could not be cut back to its last whole record: " + systemText(errno));
  }
  long highest = std::max(replay.highest(), sweepDocuments(folder_, notes));
  for (const Submission& s : items_) highest = std::max(highest, s.id);
  nextId_ = highest + 1;
  return true;
}

std::optional<Submission> Store::add(Submission submission, std::string_view document, std::string* error) {
  submission.id = nextId_++;
  submission.token = freshToken();
  if (submission.received.empty()) submission.received = xc::iso_datestring();
  clean(submission);
  if (submission.token.empty() || submission.received.empty()) {
    if (error != nullptr) *error = "no token or time could be made";
    return std::nullopt;
  }
  if (!folder_.empty() && !write(submission, document, error)) return std::nullopt;
  std::unique_lock lock(mutex_);
  keep(submission);
  return submission;
}

bool Store::write(const Submission& s, std::string_view document, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  const std::string name = std::string(documentPrefix(s.kind)) + std::to_string(s.id) + ".xml";
  const std::string path = folder_ + "/" + name;
  std::string why;
  if (!xc::platform::writeFileAtomic(path, document, &why)) return fail("cannot write " + name + ": " + why);
  // The document's name is on disk before the record that names it.
  if (::fsync(folderFd_) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail("cannot flush the store folder: " + systemText(err));
  }
  const std::string lines = journalLines(s);
  std::lock_guard lock(journalMutex_);
  int err = 0;
  if (!journalCut_) {
    if (::ftruncate(journalFd_, static_cast<off_t>(journalSize_)) != 0) err = errno;
    journalCut_ = err == 0;
  }
  size_t done = 0;
  while (err == 0 && done < lines.size()) {
    ssize_t n = ::pwrite(journalFd_, lines.data() + done, lines.size() - done, static_cast<off_t>(journalSize_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fdatasync(journalFd_) != 0) err = errno;
  if (err == 0) {
    journalSize_ += static_cast<long long>(lines.size());
    return true;
  }
  // Nothing of the record stays: the journal is cut back to its last whole
  // record (or is before the next one is written), and the document goes.
  journalCut_ = ::ftruncate(journalFd_, static_cast<off_t>(journalSize_)) == 0;
  ::unlink(path.c_str());
  return fail("cannot write the store's journal: " + systemText(err));
}

void Store::keep(Submission s) {
  const size_t item = items_.size();
  byId_.emplace(s.id, item);
  byToken_.emplace(s.token, item);
  if (s.kind == Submission::Kind::kReport) reportsByDay_[key({s.rucEmisor, s.fecha})].push_back(item);
  if (s.kind == Submission::Kind::kEnvelope && s.accepted && !s.idemisor.empty())
    acceptedByIdemisor_.emplace(key({s.rucEmisor, s.idemisor}), s.id);
  for (size_t i = 0; i < s.cfes.size(); ++i) {
    const CfeRecord& c = s.cfes[i];
    byCfe_[key({c.rucEmisor, c.tipo, c.serie, c.nro})].push_back({item, i});
    byIssuer_[key({c.rucEmisor, c.tipo})].emplace(c.fecha, Position{item, i});
  }
  items_.push_back(std::move(s));
}

std::vector<StoredCfe> Store::storedCfes(std::vector<Position> positions) const {
  // In the order received: by IDReceptor, then as in the envelope.
  std::sort(positions.begin(), positions.end(), [this](const Position& a, const Position& b) {
    long ia = items_[a.item].id, ib = items_[b.item].id;
    return ia != ib ? ia < ib : a.cfe < b.cfe;
  });
  std::vector<StoredCfe> out;
  out.reserve(positions.size());
  for (const Position& p : positions) {
    const Submission& s = items_[p.item];
    out.push_back({s.id, s.received, s.cfes[p.cfe]});
  }
  return out;
}

std::optional<Submission> Store::byId(long id) const {
  std::shared_lock lock(mutex_);
  auto found = byId_.find(id);
  if (found == byId_.end()) return std::nullopt;
  return items_[found->second];
}

std::optional<Submission> Store::byToken(std::string_view token) const {
  std::shared_lock lock(mutex_);
  auto found = byToken_.find(std::string(token));
  if (found == byToken_.end()) return std::nullopt;
  return items_[found->second];
}

std::optional<long> Store::acceptedEnvelope(std::string_view rucEmisor, std::string_view idemisor) const {
  std::shared_lock lock(mutex_);
  auto found = acceptedByIdemisor_.find(key({rucEmisor, idemisor}));
  if (found == acceptedByIdemisor_.end()) return std::nullopt;
  return found->second;
}

std::optional<long> Store::acceptedCfe(std::string_view rucEmisor, std::string_view tipo, std::string_view serie,
                                       std::string_view nro) const {
  std::shared_lock lock(mutex_);
  auto found = byCfe_.find(key({rucEmisor, tipo, serie, nro}));
  if (found == byCfe_.end()) return std::nullopt;
  for (const Position& p : found->second) {
    const Submission& s = items_[p.item];
    if (s.accepted && s.cfes[p.cfe].accepted) return s.id;
  }
  return std::nullopt;
}

std::vector<StoredCfe> Store::cfeHistory(std::string_view rucEmisor, std::string_view tipo, std::string_view serie,
                                         std::string_view nro) const {
  std::shared_lock lock(mutex_);
  auto found = byCfe_.find(key({rucEmisor, tipo, serie, nro}));
  if (found == byCfe_.end()) return {};
  return storedCfes(found->second);
}

std::vector<StoredCfe> Store::cfesIssued(std::string_view rucEmisor, std::string_view tipo, std::string_view desde,
                                         std::string_view hasta) const {
  std::shared_lock lock(mutex_);
  auto found = byIssuer_.find(key({rucEmisor, tipo}));
  if (found == byIssuer_.end() || desde > hasta) return {};
  std::vector<Position> positions;
  for (auto it = found->second.lower_bound(desde); it != found->second.end() && it->first <= hasta; ++it)
    positions.push_back(it->second);
  return storedCfes(std::move(positions));
}

std::vector<CfeRecord> Store::acceptedSignedOn(std::string_view rucEmisor, std::string_view fecha) const {
  std::shared_lock lock(mutex_);
  std::vector<CfeRecord> out;
  // An accepted CFE is never accepted again (E02): each is found once.
  for (const Submission& s : items_)
    if (s.kind == Submission::Kind::kEnvelope && s.accepted && s.rucEmisor == rucEmisor)
      for (const CfeRecord& c : s.cfes)
        if (c.accepted && c.tmstFirma.size() >= 10 && std::string_view(c.tmstFirma).substr(0, 10) == fecha)
          out.push_back(c);
  return out;
}

std::vector<Submission> Store::reports(std::string_view ruc, std::string_view fecha, std::string_view secuencia) const {
  std::shared_lock lock(mutex_);
  auto found = reportsByDay_.find(key({ruc, fecha}));
  if (found == reportsByDay_.end()) return {};
  std::vector<Submission> out;
  for (size_t item : found->second)
    if (secuencia.empty() || items_[item].secuencia == secuencia) out.push_back(items_[item]);
  std::sort(out.begin(), out.end(), [](const Submission& a, const Submission& b) { return a.id < b.id; });
  return out;
}

}  // namespace dgi
