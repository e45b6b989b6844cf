#include "logging/logger.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace skarvel {
namespace {

bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Quote keeps valid UTF-8 as it is, so a quoted value may still hold the C1
// controls U+0080..U+009F (UTF-8 C2 80..C2 9F) and the line and paragraph
// separators U+2028/U+2029 (E2 80 A8/A9), which many readers take as line
// ends. They are written as \u escapes. Quote escapes every stray byte, so
// these byte runs in its output are always those characters. Rewrites
// out[from..] in place.
void EscapeUnicodeControls(std::string& out, size_t from) {
  if (from >= out.size()) return;
  // Two scans for a lead byte each (vectorised in the C library), rather
  // than a look-up in a set for every byte.
  const void* start = out.data() + from;
  const size_t length = out.size() - from;
  if (std::memchr(start, 0xC2, length) == nullptr && std::memchr(start, 0xE2, length) == nullptr) return;
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string quoted = out.substr(from);
  out.resize(from);
  for (size_t i = 0; i < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    const auto next = i + 1 < quoted.size() ? static_cast<unsigned char>(quoted[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out.push_back(kHex[next >> 4]);
      out.push_back(kHex[next & 0xF]);
      ++i;
    } else if (c == 0xE2 && next == 0x80 && i + 2 < quoted.size() &&
               (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
      out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(quoted[i]);
    }
  }
}

bool IsBare(std::string_view value) {
  for (const char c : value) {
    if (!IsBareChar(c)) return false;
  }
  return true;
}

void AppendLogValue(std::string& out, std::string_view value) {
  if (IsBare(value)) {
    out.append(value);
    return;
  }
  const size_t from = out.size();
  AppendQuoted(out, value);
  EscapeUnicodeControls(out, from);
}

// The local time of this second in RFC 3339, as a log value (quoted: it
// holds colons). Formatted once a second on each thread.
const std::string& LocalTimeValue() {
  thread_local std::time_t second = -1;
  thread_local std::string value;
  const std::time_t now = std::time(nullptr);
  if (now == second) return value;
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text = buf;
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    text += "Z";
  } else {
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
    text += buf;
  }
  value.clear();
  AppendLogValue(value, text);
  second = now;
  return value;
}

// "skarvel::vpc::createVpc" out of a full function signature.
std::string_view FunctionName(std::string_view signature) {
  int depth = 0;
  size_t end = signature.size();
  for (size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  std::string_view name = signature.substr(0, end);
  depth = 0;
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '>') ++depth;
    if (c == '<') --depth;
    if (c == ' ' && depth == 0) return name.substr(i);
  }
  return name;
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kPanic: return "panic";
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kTrace: return "trace";
  }
  return "unknown";
}

std::string LogValue(std::string_view value) {
  std::string out;
  AppendLogValue(out, value);
  return out;
}

std::string FormatLogLine(LogLevel level, std::string_view message, const SourceLocation& where) {
  std::string line;
  line.reserve(message.size() + 192);
  line += "time=";
  line += LocalTimeValue();
  line += " level=";
  AppendLogValue(line, LevelName(level));
  line += " msg=";
  AppendLogValue(line, message);
  line += " func=";
  AppendLogValue(line, FunctionName(where.function_name()));
  line += " file=";
  // file:line, always quoted (the colon): the file's name quoted, the line
  // number set inside the closing quote.
  const size_t from = line.size();
  AppendQuoted(line, where.file_name());
  line.pop_back();
  line += ':';
  line += std::to_string(where.line());
  line += '"';
  EscapeUnicodeControls(line, from);
  line.push_back('\n');
  return line;
}

Logger& Logger::Instance() {
  static Logger* logger = new Logger();  // never destroyed: request threads may log at exit
  return *logger;
}

void Logger::Setup(RotatingFileOptions options) {
  std::lock_guard lock(mu_);
  file_ = std::make_unique<RotatingFile>(std::move(options));
}

namespace {

// Batches the calling thread holds (they may nest).
thread_local int t_batches = 0;

// Held entries are written once they reach this size, whatever the batch.
constexpr std::size_t kMaxHeld = 64 * 1024;

}  // namespace

void Logger::Write(LogLevel level, std::string_view message, const SourceLocation& where) {
  if (level > LogLevel::kInfo) return;
  const std::string line = FormatLogLine(level, message, where);
  std::lock_guard lock(mu_);
  held_ += line;
  if (t_batches > 0 && level > LogLevel::kFatal && held_.size() < kMaxHeld) return;
  FlushLocked();
}

void Logger::FlushBatch() {
  if (t_batches == 0) return;
  std::lock_guard lock(mu_);
  FlushLocked();
}

void Logger::FlushLocked() {
  if (held_.empty()) return;
  // Line by line, so that a rotation falls between two entries and an entry
  // too large for any file goes to standard error alone.
  bool written = file_ != nullptr;
  std::string_view rest = held_;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (!file_ || !file_->Append(line)) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      written = false;
    } else if (line.substr(line.find(" level=")).starts_with(" level=fatal ")) {
      // The process ends on a fatal entry: the operator sees why at once.
      // (The time value holds no blank, so the first pair named level is
      // the entry's level.)
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  if (file_ && !file_->Flush()) {
    // What the stream still held is lost to the file: show the batch.
    if (written) std::fwrite(held_.data(), 1, held_.size(), stderr);
    written = false;
  }
  if (file_) NoteFileState(written);
  std::fflush(stderr);
  held_.clear();
}

// Standard error says once that the log file cannot be written, and why, and
// once again when it can be: not on every entry.
void Logger::NoteFileState(bool written) {
  if (written == !file_failing_) return;
  file_failing_ = !written;
  const std::string note =
      written ? Format("log file %s is written again", file_->path())
              : Format("log file %s cannot be written (%s): entries go to standard error until it can", file_->path(),
                       file_->last_error());
  const std::string line = FormatLogLine(written ? LogLevel::kInfo : LogLevel::kError, note, SourceLocation::current());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Logger::Batch::Batch() { ++t_batches; }

Logger::Batch::~Batch() {
  Logger::Instance().FlushBatch();
  --t_batches;
}

void ExitAfterFatal() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace skarvel
