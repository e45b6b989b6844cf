// The process-wide logger. Every entry is one line of key=value pairs in the
// order time, level, msg, func, file, written whole under one lock, so lines
// of concurrent requests never interleave and a rotation never splits one.
// Until Setup() is called (and whenever the file cannot be written) entries
// go to standard error. Levels debug and trace are dropped. A fatal entry
// ends the process with status 1. Thread-safe.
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

enum class LogLevel { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

std::string_view LevelName(LogLevel level);

// A message format together with the place of the log call.
struct LogSite {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  LogSite(const S& f, std::source_location l = std::source_location::current()) : format(f), location(l) {}
  std::string_view format;
  std::source_location location;
};

class Logger {
 public:
  static Logger& Instance();

  // From now on entries go to the rotating file.
  void Setup(RotatingFileOptions options);

  void Write(LogLevel level, std::string_view message, const std::source_location& where);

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

  std::mutex mu_;
  std::unique_ptr<RotatingFile> file_;
  std::string held_;  // whole lines, in the order written
};

// The whole line for an entry (ending in "\n"); exposed for tests.
std::string FormatLogLine(LogLevel level, std::string_view message, const std::source_location& where);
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

[[noreturn]] void ExitAfterFatal();

template <class... A>
[[noreturn]] void LogFatal(LogSite site, const A&... args) {
  Logger::Instance().Write(LogLevel::kFatal, Format(site.format, args...), site.location);
  ExitAfterFatal();
}

}  // namespace skarvel
