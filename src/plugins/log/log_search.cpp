#include "plugins/log/log_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/format.h"
#include "core/text.h"
#include "core/numbers.h"
#include "json/writer.h"
#include "logging/logger.h"
#include "plugins/log/bre.h"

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

// Reads a file in large blocks of whole lines: each block ends right after a
// "\n", or at the end of the file (or of its first limit bytes). A block is a
// view valid until the next call; a line longer than a block makes the block
// grow to hold it.
class BlockReader {
 public:
  explicit BlockReader(int fd, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
      : fd_(fd), buf_(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, std::max<std::uint64_t>(limit, 1)))),
        left_(limit) {}

  // False at the end of the file or on a read error (failed() tells which).
  bool Next(std::string_view& block) {
    while (true) {
      if (!eof_ && end_ > pos_) {
        if (const void* nl = ::memrchr(buf_.data() + scanned_, '\n', end_ - scanned_)) {
          const std::size_t to = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
          block = std::string_view(buf_.data() + pos_, to - pos_);
          pos_ = scanned_ = to;
          return true;
        }
        scanned_ = end_;
      }
      if (eof_) {
        if (pos_ == end_) return false;
        block = std::string_view(buf_.data() + pos_, end_ - pos_);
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
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size() - end_, left_));
      const ssize_t n = want == 0 ? 0 : ::read(fd_, buf_.data() + end_, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
      }
      if (n == 0) {
        eof_ = true;
      } else {
        end_ += static_cast<std::size_t>(n);
        left_ -= static_cast<std::uint64_t>(n);
        read_ += static_cast<std::uint64_t>(n);
      }
    }
  }

  bool failed() const { return failed_; }
  // The bytes read from the file so far.
  std::uint64_t read() const { return read_; }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;      // start of the next block
  std::size_t scanned_ = 0;  // no "\n" between pos_ and here
  std::size_t end_ = 0;      // end of the bytes read
  std::uint64_t left_;       // what may still be read
  std::uint64_t read_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

// Reads a file line by line, a block of whole lines at a time; each line is
// a view into the block, valid until the next call.
class LineReader {
 public:
  LineReader(int fd, std::uint64_t limit) : blocks_(fd, limit) {}

  // The next line without its "\n"; false at the end of the file or on a
  // read error (failed() tells which). terminated tells whether the line
  // ended with "\n" (a last line may not).
  bool Next(std::string_view& line, bool& terminated) {
    if (rest_.empty() && !blocks_.Next(rest_)) return false;
    const std::size_t nl = rest_.find('\n');
    terminated = nl != std::string_view::npos;
    line = rest_.substr(0, nl);
    rest_.remove_prefix(terminated ? nl + 1 : rest_.size());
    return true;
  }

  bool failed() const { return blocks_.failed(); }
  std::uint64_t read() const { return blocks_.read(); }

 private:
  BlockReader blocks_;
  std::string_view rest_;  // the lines of the block not yet given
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

struct ListedFile {
  std::string path;  // below the log folder
  std::uint64_t size = 0;
};

// Appends to files the names below the log folder of every regular file in
// the folder open as dir (prefix: its name below the log folder, "" for the
// log folder itself), in name order, folders searched through in place. In
// the log folder itself only entries named *.log and not hidden count.
// Symbolic links and special files are passed over. False when a folder
// cannot be read.
bool ListFiles(int dir, const std::string& prefix, std::vector<ListedFile>& files) {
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
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      entries.push_back({prefix.empty() ? name : prefix + "/" + name, S_ISDIR(st.st_mode),
                         static_cast<std::uint64_t>(st.st_size)});
    }
  }
  ::closedir(stream);
  if (!read_ok) return false;
  for (const Entry& entry : entries) {
    if (!entry.folder) {
      files.push_back({entry.path, entry.size});
    } else if (!ListFiles(dir, entry.path, files)) {
      return false;
    }
  }
  return true;
}

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
bool IsLetter(unsigned char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }

// The number of "\n" in text.
std::size_t CountLines(std::string_view text) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  // Sixteen byte counters, each bumped at most 255 times before they are
  // summed.
  const __m128i nl = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i counters = _mm_setzero_si128();
    for (int round = 0; round < 255 && i + 16 <= text.size(); ++round, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, nl));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

// Finds a text in a block without regard to the case of ASCII letters (the
// way the main word is matched). It looks for the first and the last byte of
// the text at the right distance, sixteen places at a time, and compares
// the rest only there.
class FoldedFinder {
 public:
  explicit FoldedFinder(std::string_view needle) : needle_(needle) {
    for (char& c : needle_) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
  }

  // The first place at or after from where the text starts; npos if none.
  std::size_t Find(std::string_view hay, std::size_t from) const {
    const std::size_t n = needle_.size();
    if (n == 0) return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < n) return std::string_view::npos;
    const std::size_t last = hay.size() - n;  // the last place it can start
    std::size_t i = from;
#if defined(__SSE2__)
    const auto first_c = static_cast<unsigned char>(needle_[0]), last_c = static_cast<unsigned char>(needle_[n - 1]);
    const __m128i first_fold = _mm_set1_epi8(static_cast<char>(IsLetter(first_c) ? 0x20 : 0));
    const __m128i last_fold = _mm_set1_epi8(static_cast<char>(IsLetter(last_c) ? 0x20 : 0));
    const __m128i first_want = _mm_set1_epi8(static_cast<char>(first_c));
    const __m128i last_want = _mm_set1_epi8(static_cast<char>(last_c));
    for (; i + 16 <= last + 1; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + i + n - 1));
      const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_fold), first_want),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, last_fold), last_want));
      for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
        if (Equal(hay.data() + at)) return at;
      }
    }
#endif
    for (; i <= last; ++i) {
      if (Equal(hay.data() + i)) return i;
    }
    return std::string_view::npos;
  }

 private:
  bool Equal(const char* at) const {
    for (std::size_t k = 0; k < needle_.size(); ++k) {
      if (Lower(static_cast<unsigned char>(at[k])) != static_cast<unsigned char>(needle_[k])) return false;
    }
    return true;
  }
  std::string needle_;
};

// A hit text as two pieces side by side (the "file:line:" head the search
// made, and the line where it lies in the block), so that the line is copied
// only into the answer.
struct Joined {
  std::string_view a, b;

  std::size_t size() const { return a.size() + b.size(); }
  Joined Slice(std::size_t from, std::size_t to) const {
    to = std::min(to, size());
    const std::size_t a_from = std::min(from, a.size()), a_to = std::min(to, a.size());
    const std::size_t b_from = from > a.size() ? from - a.size() : 0, b_to = to > a.size() ? to - a.size() : 0;
    return {a.substr(a_from, a_to - a_from), b.substr(b_from, b_to - b_from)};
  }
  void AppendTo(std::string& out) const {
    out.append(a);
    out.append(b);
  }
  std::size_t Find(std::string_view what) const {
    if (const std::size_t at = a.find(what); at != std::string_view::npos) return at;
    for (std::size_t k = a.size() >= what.size() ? a.size() - what.size() + 1 : 0; k < a.size(); ++k) {
      const std::string_view tail = a.substr(k);
      if (what.starts_with(tail) && b.starts_with(what.substr(tail.size()))) return k;
    }
    const std::size_t at = b.find(what);
    return at == std::string_view::npos ? at : a.size() + at;
  }
};

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

namespace {

// The answer text of one "search" request, written record by record as the
// hits are found: `{"outputs":[`, the records joined by ",", then `]}`; `{}`
// when there is no record, as the record writer writes an empty list. Every
// byte is charged to the request's room when its record is complete, the
// closing `]}` with the first record. The text's buffer is held under the
// memory budget: it grows only by room the budget grants.
class AnswerWriter {
 public:
  explicit AnswerWriter(AnswerRoom& room)
      : room_(room), lease_(room.budget->Empty()), deadline_(MemoryBudget::Clock::now() + room.budget_wait) {}

  std::string& text() { return text_; }

  // Starts a record of at most bound bytes, to be written to text() and
  // then closed by End. False when the budget has no room for it within the
  // wait (busy() then tells why).
  bool Begin(std::size_t bound) {
    bound += 2;
    // The room for the envelope stays free behind every record.
    if (text_.size() + bound + kEnvelope > text_.capacity()) {
      // Grown by doubling, as the text would, but never past what the
      // request's answer can still use.
      const std::size_t need = text_.size() + bound + kEnvelope;
      const std::size_t want = std::max(need, std::min(2 * text_.capacity(), need + room_.left));
      if (!Hold(want, /*wait=*/true)) return false;
      text_.reserve(want);
    }
    start_ = text_.size();
    text_ += start_ == 0 ? "{\"outputs\":[{" : ",{";
    return true;
  }
  // Closes the record; false, the record undone, when it would pass the
  // room left.
  bool End() {
    text_ += '}';
    const std::size_t bytes = Charged(text_.size()) - Charged(start_);
    if (bytes > room_.left) {
      text_.resize(start_);
      return false;
    }
    room_.left -= bytes;
    return true;
  }

  // Where the records of an input start; Rewind(mark) takes them back and
  // gives back their room.
  std::size_t Mark() const { return text_.size(); }
  void Rewind(std::size_t mark) {
    room_.left += Charged(text_.size()) - Charged(mark);
    text_.resize(mark);
  }

  // Sizes the buffer once for about bytes more of text, when the budget
  // has that room now, so that a large answer is not copied as it grows.
  void Expect(std::size_t bytes) {
    const std::size_t want = text_.size() + std::min(bytes, room_.left) + kEnvelope;
    if (want > text_.capacity() && Hold(want, /*wait=*/false)) text_.reserve(want);
  }

  const Error& busy() const { return busy_; }

  // The text, and the lease that holds its room.
  std::pair<std::string, MemoryBudget::Lease> Finish() && {
    if (text_.empty()) {
      text_ = "{}";
    } else {
      text_ += "]}";
    }
    return {std::move(text_), std::move(lease_)};
  }

 private:
  // Room for the envelope set around the answer later (its message may
  // quote a key word), so that it is made in place.
  static constexpr std::size_t kEnvelope = 16 << 10;

  static std::size_t Charged(std::size_t size) { return size == 0 ? 0 : size + 2; }

  bool Hold(std::size_t bytes, bool wait) {
    if (bytes <= lease_.bytes()) return true;
    const std::uint64_t more = bytes - lease_.bytes();
    if (!wait) return lease_.TryGrow(more);
    busy_ = lease_.Grow(more, deadline_);
    return !busy_;
  }

  AnswerRoom& room_;
  MemoryBudget::Lease lease_;
  MemoryBudget::Clock::time_point deadline_;
  Error busy_;
  std::string text_;
  std::size_t start_ = 0;
};

// One input's search: its expressions, and why it stopped, if it did. Its
// hits are written to the request's answer as records of SearchOutput.
class InputSearch {
 public:
  InputSearch(const SearchInput& input, AnswerWriter& out) : input_(input), out_(out) {}

  // The main word, then the filters; pieces are taken as they stand. The
  // key word as a whole is held to the length of one expression, so that no
  // number of filters can make the search large.
  Error Compile() {
    if (input_.KeyWord.size() > bre::kMaxLength) {
      return Invalid(input_.KeyWord, Errorf("it is %d bytes long, more than the %d allowed", input_.KeyWord.size(),
                                            bre::kMaxLength));
    }
    const std::vector<std::string_view> words = SplitText(input_.KeyWord, ',');
    for (std::size_t i = 0; i < words.size(); ++i) {
      auto [expr, err] = bre::Expression::Compile(words[i], /*ignore_case=*/i == 0);
      if (err) return Invalid(words[i], err);
      (i == 0 ? main_ : filters_.emplace_back()) = std::move(expr);
    }
    finder_.emplace(main_->Required());
    // A line holds no line break, so no line matches a word that needs one.
    never_ = main_->Required().find('\n') != std::string::npos;
    // Every record of this input starts the same way (StartOutput's fields).
    record_head_.clear();
    if (!input_.CallBack.Parameter.empty()) {
      record_head_ += "\"callbackParameter\":";
      json::AppendQuoted(record_head_, input_.CallBack.Parameter);
      record_head_ += ',';
    }
    record_head_ += R"("errorCode":"0","errorMessage":"")";
    return {};
  }

  // Searches one block of whole lines of file; first is the number of its
  // first line, next becomes the number of the line after it (each line
  // break is counted once). False once the input has failed.
  bool Block(std::string_view block, std::int64_t first, const std::string& head_file, const std::string& bare_file,
             std::int64_t& next) {
    if (never_) {
      next = first + static_cast<std::int64_t>(CountLines(block));
      return true;
    }
    file_ = &head_file;
    bare_ = &bare_file;
    std::size_t at = 0;  // start of the next line not yet looked at
    std::int64_t number = first;
    const bool scan = !main_->MatchesEverything() && !main_->Required().empty();
    while (at < block.size()) {
      std::size_t start = at;
      if (scan) {
        // Only a line that holds the required text can match.
        const std::size_t found = finder_->Find(block, at);
        if (found == std::string_view::npos) {
          next = number + static_cast<std::int64_t>(CountLines(block.substr(at)));
          return true;
        }
        const void* nl = ::memrchr(block.data() + at, '\n', found - at);
        start = nl == nullptr ? at : static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1;
        number += static_cast<std::int64_t>(CountLines(block.substr(at, start - at)));
      }
      const std::size_t end = std::min(block.find('\n', start), block.size());
      const std::string_view line = block.substr(start, end - start);
      at = end + 1;
      if (!Line(line, number++)) return false;
    }
    // A last line without a line break was numbered but ends no line.
    next = at > block.size() ? number - 1 : number;
    return true;
  }

  Error& error() { return error_; }

 private:
  // An over-long word is named by its start only.
  static Error Invalid(std::string_view word, const Error& why) {
    const std::string_view shown = word.substr(0, 64);
    return Errorf("key_word %q is not a valid regular expression: %s",
                  std::string(shown) + (shown.size() < word.size() ? "..." : ""), why);
  }

  bool Check(bre::Outcome outcome, bool& matched) {
    if (outcome == bre::Outcome::kOverBudget) {
      error_ = Errorf("key_word %q needs more than %d matching steps (the limit for one input, which back-references "
                      "can exceed); narrow the key words",
                      input_.KeyWord, bre::kStepBudget);
      return false;
    }
    matched = outcome == bre::Outcome::kMatch;
    return true;
  }

  bool Line(std::string_view line, std::int64_t number) {
    bool matched = true;
    if (!main_->RequiredIsWhole() && !Check(main_->Match(line, budget_), matched)) return false;
    if (!matched) return true;
    head_.clear();
    if (!file_->empty()) {
      head_ += *file_;
      head_ += ':';
    }
    char digits[24];
    head_.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
    head_ += ':';
    Joined hit{head_, line};
    if (!filters_.empty()) {
      // The filters see the hit text whole.
      text_.clear();
      hit.AppendTo(text_);
      for (const auto& filter : filters_) {
        if (!Check(filter->Match(text_, budget_), matched)) return false;
        if (!matched) return true;
      }
    }
    for (std::size_t at = 0; at < hit.size(); at += kHitPiece) {
      if (!Write(hit.Slice(at, at + kHitPiece))) {
        if (out_.busy()) {
          error_ = out_.busy();
          return false;
        }
        error_ = Errorf("key_word %q: the answer would pass %d MiB of text, the limit for one request; narrow the key words",
                        input_.KeyWord, kMaxAnswerBytes >> 20);
        return false;
      }
    }
    return true;
  }

  // Writes the record of one hit text (or piece of one); nothing when it
  // holds no ":time=" or nothing after it. Let head be the text before the
  // first ":time=": without a ":" it is a line number alone, of the file
  // named by bare_; otherwise the file's name, ":", the line number and
  // perhaps more. The log is "time=" and what follows. False when the record
  // would pass the room.
  bool Write(const Joined& hit) {
    constexpr std::string_view kTime = ":time=";
    const std::size_t at = hit.Find(kTime);
    if (at == std::string_view::npos || at + kTime.size() == hit.size()) return true;
    piece_head_.clear();
    hit.Slice(0, at).AppendTo(piece_head_);
    const std::string_view head = piece_head_;
    std::string_view file, line;
    if (const std::size_t colon = head.find(':'); colon == std::string_view::npos) {
      file = *bare_;
      line = head;
    } else {
      file = head.substr(0, colon);
      line = head.substr(colon + 1);
      line = line.substr(0, line.find(':'));
    }
    // Each byte may take six in the text, as a \u escape.
    const Joined rest = hit.Slice(at + kTime.size(), hit.size());
    if (!out_.Begin(record_head_.size() + 64 + 6 * (file.size() + line.size() + rest.size()))) return false;
    std::string& text = out_.text();
    text += record_head_;
    if (!file.empty()) {
      text += R"(,"file_name":)";
      json::AppendQuoted(text, file);
    }
    if (!line.empty()) {
      text += R"(,"line_number":)";
      json::AppendQuoted(text, line);
    }
    // The rest is the end of the head the search made (which ends in ":")
    // and a part of the line, so its pieces are escaped one after the other.
    text += R"(,"log":"time=)";
    json::AppendEscaped(text, rest.a);
    json::AppendEscaped(text, rest.b);
    text += '"';
    return out_.End();
  }

  const SearchInput& input_;
  AnswerWriter& out_;
  std::unique_ptr<bre::Expression> main_;
  std::vector<std::unique_ptr<bre::Expression>> filters_;
  std::optional<FoldedFinder> finder_;
  bool never_ = false;
  bre::StepBudget budget_;
  Error error_;
  const std::string* file_ = nullptr;
  const std::string* bare_ = nullptr;
  std::string record_head_, head_, text_, piece_head_;
};

// Searches one input into the answer; on failure its records are taken back
// and the error names why. A folder or file that cannot be read leaves the
// input without hits and without error.
Error SearchOne(const SearchInput& input, const std::string& folder, AnswerRoom& room, AnswerWriter& out) {
  InputSearch search(input, out);
  if (Error err = search.Compile()) return err;

  const UniqueFd dir = OpenFolder(folder);
  std::vector<ListedFile> files;
  if (!dir || !ListFiles(dir.get(), "", files)) return {};
  // The input reads its files whole; what it may read is charged before it
  // starts, so an input past the request's limit reads nothing.
  std::uint64_t total = 0;
  for (const ListedFile& file : files) total += file.size;
  if (total > room.read_left) {
    return Errorf("key_word %q: the search would read more than %d MiB of log, the limit for one request; send "
                  "fewer inputs",
                  input.KeyWord, kMaxReadBytes >> 20);
  }
  room.read_left -= total;

  // With one file the hit texts carry no file name; the outputs then name the
  // file that was searched.
  const bool one_file = files.size() == 1;
  const std::string bare_file = one_file ? files[0].path : "skarvel.log";
  const std::string no_name;
  const std::size_t mark = out.Mark();
  auto fail = [&](Error err) {
    out.Rewind(mark);
    return err;
  };
  std::uint64_t searched = 0;
  for (const ListedFile& file : files) {
    const UniqueFd fd = OpenBelow(dir.get(), file.path);
    if (!fd) return fail({});
    // What the file holds beyond its listed size (lines logged since) is
    // left for a later search.
    BlockReader reader(fd.get(), file.size);
    std::string_view block;
    std::int64_t first = 1;
    while (reader.Next(block)) {
      const std::size_t before = out.Mark();
      std::int64_t next = first;
      if (!search.Block(block, first, one_file ? no_name : file.path, bare_file, next)) {
        return fail(std::move(search.error()));
      }
      if (first == 1 && out.Mark() > before) {
        // The first block that gives hits tells how large the answer grows.
        const double rest = static_cast<double>(total - searched) / static_cast<double>(block.size());
        out.Expect(static_cast<std::size_t>(static_cast<double>(out.Mark() - before) * rest * 1.1));
      }
      first = next;
    }
    if (reader.failed()) {
      LogInfo("readline is error");
      return fail({});
    }
    searched += file.size;
  }
  return {};
}

// An answer written as JSON text already, and the room it holds in the
// memory budget, which goes with the text until it is written out.
class TextDocument final : public Document {
 public:
  TextDocument(std::string text, MemoryBudget::Lease lease) : text_(std::move(text)), lease_(std::move(lease)) {}
  std::string ToJson() const override { return text_; }
  // The records hold log lines, which the logger masked as it wrote them.
  std::string LogSafe() const override { return text_; }
  std::string TakeJson() override { return std::move(text_); }
  MemoryBudget::Lease TakeRoom() override { return std::move(lease_); }

 private:
  std::string text_;
  MemoryBudget::Lease lease_;
};

// A record document and the room its texts hold in the memory budget until
// the pipeline has written it out.
template <class R>
class LeasedDocument final : public Document {
 public:
  std::string ToJson() const override { return json::Encode(value); }
  std::string LogSafe() const override { return json::LogSafe(value); }
  // The answer's text is written from the records: their room covers it.
  MemoryBudget::Lease TakeRoom() override { return std::move(lease); }
  R value;
  MemoryBudget::Lease lease;
};

}  // namespace

SearchAnswer SearchAll(std::span<const SearchInput> inputs, const std::string& folder, AnswerRoom& room) {
  AnswerWriter out(room);
  Error last;
  for (const SearchInput& input : inputs) {
    if (Error err = SearchOne(input, folder, room, out)) {
      LogError("log search meet error = %v", err);
      // Without room in the budget the request ends as busy, with nothing.
      if (out.busy()) return {"", std::move(err), true, {}};
      last = std::move(err);
    }
  }
  auto [json, lease] = std::move(out).Finish();
  return {std::move(json), std::move(last), false, std::move(lease)};
}

std::pair<SearchOutputs, Error> Search(const SearchInput& input, const std::string& folder) {
  AnswerRoom room;
  return Search(input, folder, room);
}

std::pair<SearchOutputs, Error> Search(const SearchInput& input, const std::string& folder, AnswerRoom& room) {
  SearchAnswer answer = SearchAll(std::span<const SearchInput>(&input, 1), folder, room);
  SearchOutputs outputs;
  if (Error err = json::Decode(answer.json, outputs)) return {{}, err};
  return {std::move(outputs), std::move(answer.err)};
}

std::pair<std::string, Error> SearchDetail(const SearchDetailInput& input, const std::string& folder,
                                           AnswerRoom& room, MemoryBudget::Lease* lease) {
  const std::int64_t count = input.RelateLineCount == 0 ? 10 : input.RelateLineCount;
  // Text that is no number gives 0; a number out of range stands as the
  // nearest limit, so a huge one lies past the end of any file.
  const std::int64_t first = Atoi(input.LineNumber).value_or(0);
  const std::int64_t last = count < 0 ? first : SaturatingAdd(first, count);
  if (first <= 0) {
    LogError("log searchdetail of file %q: line range %d to %d is invalid", input.FileName, first, last);
    return {Format("line range %d to %d is invalid: lines are numbered from 1\n", first, last), {}};
  }
  const UniqueFd dir = OpenFolder(folder);
  if (!dir) return {};
  const UniqueFd fd = OpenBelow(dir.get(), input.FileName);
  if (!fd) return {};
  // One byte past the read room tells that the room is passed.
  LineReader reader(fd.get(), room.read_left == std::numeric_limits<std::uint64_t>::max() ? room.read_left
                                                                                           : room.read_left + 1);
  std::string text, escaped;
  const std::uint64_t held = lease != nullptr ? lease->bytes() : 0;  // what the inputs before hold
  const auto deadline = MemoryBudget::Clock::now() + room.budget_wait;
  // The answer room is charged the lines as the JSON text of "logs" gives
  // them, and the rest of the output record.
  SearchDetailOutput record;
  record.CallBack = input.CallBack;
  record.Res.Code = "0";
  record.FileName = input.FileName;
  record.LineNumber = input.LineNumber;
  std::size_t charged = json::Encode(record).size() + std::string_view(R"(,"logs":"")").size() + 1;
  std::string_view line;
  bool terminated = false;
  // A text not answered gives back the room its buffer took.
  auto drop = [&](Error err) -> std::pair<std::string, Error> {
    if (lease != nullptr) lease->ShrinkTo(held);
    return {{}, std::move(err)};
  };
  auto over_answer = [&] {
    return drop(Errorf("file_name %q: the answer would pass %d MiB of text, the limit for one request; narrow the "
                       "line range",
                       input.FileName, kMaxAnswerBytes >> 20));
  };
  if (charged > room.left) return over_answer();
  for (std::int64_t number = 1; number <= last && reader.Next(line, terminated); ++number) {
    if (number < first) continue;
    const std::size_t from = text.size();
    text += Format("%6d\t", number);
    text += line;
    if (terminated) text += '\n';
    // The text's buffer is held under the budget a step ahead of its size.
    if (lease != nullptr && held + text.capacity() > lease->bytes()) {
      constexpr std::size_t kStep = 1 << 20;
      if (Error busy = lease->Grow(held + text.capacity() + kStep - lease->bytes(), deadline)) {
        room.busy = true;
        return drop(std::move(busy));
      }
    }
    escaped.clear();
    json::AppendEscaped(escaped, std::string_view(text).substr(from));
    charged += escaped.size();
    if (charged > room.left) return over_answer();
    if (number == std::numeric_limits<std::int64_t>::max()) break;
  }
  if (reader.read() > room.read_left) {
    return drop(Errorf("file_name %q: the detail would read more than %d MiB of log, the limit for one request; "
                       "send fewer inputs",
                       input.FileName, kMaxReadBytes >> 20));
  }
  room.read_left -= reader.read();
  if (reader.failed()) return drop({});
  room.left -= charged;
  // What the lease holds beyond the text goes back.
  if (lease != nullptr) lease->ShrinkTo(held + text.capacity());
  return {std::move(text), {}};
}

std::string SearchDetail(const SearchDetailInput& input, const std::string& folder) {
  AnswerRoom room;
  return SearchDetail(input, folder, room, nullptr).first;
}

ActionResult LogSearchAction::ReadParam(const Body* body) const { return ReadDocument<SearchInputs>(body); }

// Unlike the action frame, an input gives one output per hit, and a failing
// input gives none.
ActionResult LogSearchAction::Do(const Document& document) const {
  AnswerRoom room;
  SearchAnswer answer = SearchAll(InputsOf<SearchInput>(document), std::string(kLogFolder), room);
  // A busy answer carries no results, as the front's own busy answer.
  if (answer.busy) return {nullptr, std::move(answer.err)};
  return {std::make_unique<TextDocument>(std::move(answer.json), std::move(answer.lease)), std::move(answer.err)};
}

ActionResult LogSearchDetailAction::ReadParam(const Body* body) const {
  return ReadDocument<Inputs<SearchDetailInput>>(body);
}

// The action frame's loop, with one room for the whole request.
ActionResult LogSearchDetailAction::Do(const Document& document) const {
  auto out = std::make_unique<LeasedDocument<Outputs<SearchDetailOutput>>>();
  const std::vector<SearchDetailInput>& inputs = InputsOf<SearchDetailInput>(document);
  out->value.outputs.reserve(inputs.size());
  AnswerRoom room;
  out->lease = room.budget->Empty();
  Error last;
  for (const SearchDetailInput& input : inputs) {
    SearchDetailOutput& output = out->value.outputs.emplace_back();
    StartOutput(input, output);
    Error err = searchDetail(input, output, room, &out->lease);
    if (room.busy) {
      // Without room in the budget the request ends as busy, with nothing.
      LogError("log searchdetail meet error = %v", err);
      return {nullptr, std::move(err)};
    }
    SetResult(output, err);
    if (err) last = std::move(err);
  }
  return {std::move(out), last};
}

Error searchDetail(const SearchDetailInput& input, SearchDetailOutput& output, AnswerRoom& room,
                   MemoryBudget::Lease* lease) {
  // "finename" is the platform's own text.
  if (input.FileName.empty()) return Error::Fail("LogSearchDetailAction input finename can not be empty");
  if (input.LineNumber.empty()) return Error::Fail("LogSearchDetailAction input LineNumber can not be empty");
  auto [logs, err] = SearchDetail(input, std::string(kLogFolder), room, lease);
  if (err) return err;
  output.FileName = input.FileName;
  output.LineNumber = input.LineNumber;
  output.Logs = std::move(logs);
  return {};
}

std::unique_ptr<Plugin> NewLogPlugin() {
  ActionTable table;
  table.Add("search", std::make_unique<LogSearchAction>(),
            "Finds the lines of the service's own log files that match a key word and its filters: one output per line "
            "found.");
  table.Add("searchdetail", std::make_unique<LogSearchDetailAction>(),
            "Answers a numbered range of lines of one log file around a line found.");
  return NewTablePlugin("Log plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
