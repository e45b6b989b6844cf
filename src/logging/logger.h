// The process-wide logger. Every entry is one line of key=value pairs in the
// order time, level, msg, func, file, written whole under one lock, so lines
// of concurrent requests never interleave and a rotation never splits one.
// Until Setup() is called (and whenever the file cannot be written) entries
// go to standard error; standard error also says once when the file cannot
// be written, with the reason, and once when it can be again. Levels debug
// and trace are dropped. A fatal entry goes to standard error as well as the
// file, and ends the process with status 1. Thread-safe.
//
// A request's thread holds a Batch while it works: its entries are kept in
// order in memory and written together, in one system call, at the latest
// when the thread is about to wait on something outside the process (a cloud
// call, a sleep: FlushBatch) and when the batch ends, which is before the
// answer leaves. Entries outside a batch, and fatal ones, are written at
// once, after everything still held.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "core/format.h"
#include "logging/rotating_file.h"

namespace skarvel {

// The place of a log call. clang 14, which builds the fuzzing targets, lacks
// the builtin that libstdc++'s std::source_location needs; it gets the same
// three facts from the older builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

enum class LogLevel { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

std::string_view LevelName(LogLevel level);

// A message format together with the place of the log call.
struct LogSite {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  LogSite(const S& f, SourceLocation l = SourceLocation::current()) : format(f), location(l) {}
  std::string_view format;
  SourceLocation location;
};

class Logger {
 public:
  static Logger& Instance();

  // From now on entries go to the rotating file.
  void Setup(RotatingFileOptions options);

  void Write(LogLevel level, std::string_view message, const SourceLocation& where);

  // Writes what is held, when the calling thread holds a batch.
  void FlushBatch();

  // Entries of the calling thread are held from construction to destruction.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

 private:
  void FlushLocked();
  void NoteFileState(bool written);

  std::mutex mu_;
  std::unique_ptr<RotatingFile> file_;
  std::string held_;  // whole lines, in the order written
  bool file_failing_ = false;
};

// The whole line for an entry (ending in "\n"); exposed for tests.
std::string FormatLogLine(LogLevel level, std::string_view message, const SourceLocation& where);
// The value as the line writes it: bare or in quotes with escapes.
std::string LogValue(std::string_view value);

template <class... A>
void LogInfo(LogSite site, const A&... args) {
  Logger::Instance().Write(LogLevel::kInfo, Format(site.format, args...), site.location);
}

// Debug lines are dropped by the logger (see above); the call stays so that
// a build that keeps them needs no change at the call sites.
template <class... A>
void LogDebug(LogSite site, const A&... args) {
  Logger::Instance().Write(LogLevel::kDebug, Format(site.format, args...), site.location);
}

template <class... A>
void LogError(LogSite site, const A&... args) {
  Logger::Instance().Write(LogLevel::kError, Format(site.format, args...), site.location);
}

// Logs err's text at error level, at the caller's place, and gives it back:
//   return LoggedError(Errorf("mysql[mysqlId=%v] is not existed", id));
inline Error LoggedError(Error err, SourceLocation where = SourceLocation::current()) {
  Logger::Instance().Write(LogLevel::kError, err.text(), where);
  return err;
}

[[noreturn]] void ExitAfterFatal();

template <class... A>
[[noreturn]] void LogFatal(LogSite site, const A&... args) {
  Logger::Instance().Write(LogLevel::kFatal, Format(site.format, args...), site.location);
  ExitAfterFatal();
}

}  // namespace skarvel
