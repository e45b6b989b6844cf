#include "plugins/log/log_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "core/numbers.h"
#include "logging/logger.h"

namespace skarvel {
namespace {

// Hit texts longer than this are taken in pieces of this size.
constexpr std::size_t kHitPiece = 4096;
// Files are read in blocks of this size (more when one line is longer).
constexpr std::size_t kReadBlock = 1 << 20;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A compiled POSIX basic regular expression.
class Regex {
 public:
  // The expression's error names it. A NUL byte cannot be part of an
  // expression, so an expression holding one is invalid rather than cut short.
  static std::pair<std::unique_ptr<Regex>, Error> Compile(const std::string& pattern, bool ignore_case) {
    auto re = std::unique_ptr<Regex>(new Regex());
    if (pattern.find('\0') != std::string::npos) {
      return {nullptr, Errorf("key_word %q is not a valid regular expression: it holds a NUL byte", pattern)};
    }
    const int rc = ::regcomp(&re->re_, pattern.c_str(), REG_NOSUB | (ignore_case ? REG_ICASE : 0));
    if (rc != 0) {
      char reason[256];
      ::regerror(rc, &re->re_, reason, sizeof reason);
      return {nullptr, Errorf("key_word %q is not a valid regular expression: %s", pattern, reason)};
    }
    re->compiled_ = true;
    return {std::move(re), Error()};
  }
  ~Regex() {
    if (compiled_) ::regfree(&re_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True when the expression matches somewhere in text, which must be
  // followed by a NUL byte; NUL bytes inside it are matched like any other.
  bool Matches(std::string_view text) const {
    regmatch_t range[1];
    range[0].rm_so = 0;
    range[0].rm_eo = static_cast<regoff_t>(text.size());
    return ::regexec(&re_, text.data(), 1, range, REG_STARTEND) == 0;
  }

 private:
  Regex() = default;
  regex_t re_{};
  bool compiled_ = false;
};

// Reads a file line by line in large blocks; each line is a view into the
// block, valid until the next call, with a NUL byte put right behind it (in
// place of its "\n"), so that the C library can match it where it lies.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(kReadBlock) {}

  // The next line without its "\n"; false at the end of the file or on a
  // read error (failed() tells which). terminated tells whether the line
  // ended with "\n" (a last line may not).
  bool Next(std::string_view& line, bool& terminated) {
    while (true) {
      if (const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
        buf_[at] = '\0';
        line = std::string_view(buf_.data() + pos_, at - pos_);
        terminated = true;
        pos_ = scanned_ = at + 1;
        return true;
      }
      scanned_ = end_;
      if (eof_) {
        if (pos_ == end_) return false;
        if (end_ == buf_.size()) buf_.push_back('\0');
        buf_[end_] = '\0';
        line = std::string_view(buf_.data() + pos_, end_ - pos_);
        terminated = false;
        pos_ = end_;
        return true;
      }
      // Keep the partial line, make room behind it and read on.
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        scanned_ -= pos_;
        pos_ = 0;
      }
      if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
      const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
      }
      if (n == 0) {
        eof_ = true;
      } else {
        end_ += static_cast<std::size_t>(n);
      }
    }
  }

  bool failed() const { return failed_; }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;      // start of the next line
  std::size_t scanned_ = 0;  // no "\n" between pos_ and here
  std::size_t end_ = 0;      // end of the bytes read
  bool eof_ = false;
  bool failed_ = false;
};

// A name below the log folder that stays inside it: not absolute, no ".."
// part, no NUL byte.
bool StaysInside(std::string_view name) {
  if (name.starts_with('/') || name.find('\0') != std::string_view::npos) return false;
  const auto parts = SplitText(name, '/');
  return std::find(parts.begin(), parts.end(), "..") == parts.end();
}

UniqueFd OpenFolder(const std::string& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens the regular file name below the folder open as dir. Every part of the
// name is opened on its own without following a symbolic link, so that no
// link inside the folder can lead out of it; anything but a regular file (a
// folder, a pipe that would block the request) is refused.
UniqueFd OpenBelow(int dir, std::string_view name) {
  if (!StaysInside(name)) return UniqueFd();
  std::vector<std::string> parts;
  for (const std::string_view part : SplitText(name, '/')) {
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  if (parts.empty()) return UniqueFd();
  UniqueFd current;
  int at = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    current = UniqueFd(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current) return UniqueFd();
    at = current.get();
  }
  UniqueFd file(::openat(at, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return file;
}

// Appends to files the names below the log folder of every regular file in
// the folder open as dir (prefix: its name below the log folder, "" for the
// log folder itself), in name order, folders searched through in place. In
// the log folder itself only entries named *.log and not hidden count.
// Symbolic links and special files are passed over. False when a folder
// cannot be read.
bool ListFiles(int dir, const std::string& prefix, std::vector<std::string>& files) {
  const int fd = ::openat(dir, prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (prefix.empty() && (!name.ends_with(".log") || name.starts_with('.'))) continue;
    names.emplace_back(name);
  }
  const bool read_ok = errno == 0;
  std::sort(names.begin(), names.end());
  struct Entry {
    std::string path;
    bool folder;
  };
  std::vector<Entry> entries;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      entries.push_back({prefix.empty() ? name : prefix + "/" + name, S_ISDIR(st.st_mode)});
    }
  }
  ::closedir(stream);
  if (!read_ok) return false;
  for (const Entry& entry : entries) {
    if (!entry.folder) {
      files.push_back(entry.path);
    } else if (!ListFiles(dir, entry.path, files)) {
      return false;
    }
  }
  return true;
}

// Turns one hit text (or piece of one) into an output; nothing when it holds
// no ":time=" or nothing after it. A head without ":" is a line number alone,
// of the file named by bare_file.
std::optional<SearchOutput> OutputOf(std::string_view hit, const std::string& bare_file, const SearchInput& input) {
  constexpr std::string_view kTime = ":time=";
  const std::size_t at = hit.find(kTime);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view head = hit.substr(0, at);
  const std::string_view rest = hit.substr(at + kTime.size());
  if (rest.empty()) return std::nullopt;
  SearchOutput out;
  StartOutput(input, out);
  const std::size_t colon = head.find(':');
  if (colon == std::string_view::npos) {
    out.FileName = bare_file;
    out.Line = head;
  } else {
    out.FileName = head.substr(0, colon);
    const std::string_view after = head.substr(colon + 1);
    out.Line = after.substr(0, after.find(':'));
  }
  out.Log = "time=";
  out.Log += rest;
  return out;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

std::pair<SearchOutputs, Error> Search(const SearchInput& input, const std::string& folder) {
  // The main word, then the filters; pieces are taken as they stand.
  const std::vector<std::string_view> words = SplitText(input.KeyWord, ',');
  auto [main, main_err] = Regex::Compile(std::string(words[0]), /*ignore_case=*/true);
  if (main_err) return {{}, main_err};
  std::vector<std::unique_ptr<Regex>> filters;
  for (std::size_t i = 1; i < words.size(); ++i) {
    auto [filter, err] = Regex::Compile(std::string(words[i]), /*ignore_case=*/false);
    if (err) return {{}, err};
    filters.push_back(std::move(filter));
  }

  // Any folder or file that cannot be read leaves the input without hits.
  SearchOutputs found;
  const UniqueFd dir = OpenFolder(folder);
  std::vector<std::string> files;
  if (!dir || !ListFiles(dir.get(), "", files)) return {{}, {}};
  // With one file the hit texts carry no file name; the outputs then name the
  // file that was searched.
  const bool one_file = files.size() == 1;
  const std::string bare_file = one_file ? files[0] : "skarvel.log";

  std::string hit;
  for (const std::string& file : files) {
    const UniqueFd fd = OpenBelow(dir.get(), file);
    if (!fd) return {{}, {}};
    LineReader reader(fd.get());
    std::string_view line;
    bool terminated = false;
    std::int64_t number = 0;
    while (reader.Next(line, terminated)) {
      ++number;
      if (!main->Matches(line)) continue;
      hit.clear();
      if (!one_file) {
        hit += file;
        hit += ':';
      }
      hit += std::to_string(number);
      hit += ':';
      hit += line;
      if (!std::all_of(filters.begin(), filters.end(), [&](const auto& f) { return f->Matches(hit); })) continue;
      for (std::size_t at = 0; at < hit.size(); at += kHitPiece) {
        if (auto out = OutputOf(std::string_view(hit).substr(at, kHitPiece), bare_file, input)) {
          found.outputs.push_back(std::move(*out));
        }
      }
    }
    if (reader.failed()) {
      LogInfo("readline is error");
      return {{}, {}};
    }
  }
  return {std::move(found), {}};
}

std::string SearchDetail(const SearchDetailInput& input, const std::string& folder) {
  const std::int64_t count = input.RelateLineCount == 0 ? 10 : input.RelateLineCount;
  // Text that is no number gives 0; a number out of range stands as the
  // nearest limit, so a huge one lies past the end of any file.
  const std::int64_t first = Atoi(input.LineNumber).value_or(0);
  const std::int64_t last = count < 0 ? first : SaturatingAdd(first, count);
  if (first <= 0) {
    LogError("log searchdetail of file %q: line range %d to %d is invalid", input.FileName, first, last);
    return Format("line range %d to %d is invalid: lines are numbered from 1\n", first, last);
  }
  const UniqueFd dir = OpenFolder(folder);
  if (!dir) return "";
  const UniqueFd fd = OpenBelow(dir.get(), input.FileName);
  if (!fd) return "";
  LineReader reader(fd.get());
  std::string text;
  std::string_view line;
  bool terminated = false;
  for (std::int64_t number = 1; number <= last && reader.Next(line, terminated); ++number) {
    if (number < first) continue;
    text += Format("%6d\t", number);
    text += line;
    if (terminated) text += '\n';
    if (number == std::numeric_limits<std::int64_t>::max()) break;
  }
  if (reader.failed()) return "";
  return text;
}

ActionResult LogSearchAction::ReadParam(const Body* body) const { return ReadDocument<SearchInputs>(body); }

// Unlike the action frame, an input gives one output per hit, and a failing
// input gives none.
ActionResult LogSearchAction::Do(const Document& document) const {
  auto out = std::make_unique<RecordDocument<SearchOutputs>>();
  Error last;
  for (const SearchInput& input : InputsOf<SearchInput>(document)) {
    auto [found, err] = Search(input);
    if (err) {
      LogError("log search meet error = %v", err);
      last = std::move(err);
      continue;
    }
    auto& outputs = out->value.outputs;
    outputs.insert(outputs.end(), std::make_move_iterator(found.outputs.begin()),
                   std::make_move_iterator(found.outputs.end()));
  }
  return {std::move(out), last};
}

Error searchDetail(SearchDetailInput& input, SearchDetailOutput& output) {
  // "finename" is the platform's own text.
  if (input.FileName.empty()) return Error::Fail("LogSearchDetailAction input finename can not be empty");
  if (input.LineNumber.empty()) return Error::Fail("LogSearchDetailAction input LineNumber can not be empty");
  output.FileName = input.FileName;
  output.LineNumber = input.LineNumber;
  output.Logs = SearchDetail(input);
  return {};
}

std::unique_ptr<Plugin> NewLogPlugin() {
  ActionTable table;
  table.emplace("search", std::make_unique<LogSearchAction>());
  table.emplace("searchdetail", MakeFrameAction(searchDetail));
  return NewTablePlugin("Log plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
