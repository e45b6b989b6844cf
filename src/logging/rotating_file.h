// A size-rotating log file. Before a write that would make the file larger
// than the size limit, the file is renamed to a backup named after the UTC
// time of the rotation (skarvel-2019-07-08T02-15-04.000.log) and a new file is
// begun; afterwards only the newest backups are kept and backups older than
// the age limit are deleted. Backups are removed only right after a rotation:
// opening the file at start-up, or again after a failed write, leaves every
// backup as it is. Only a regular file is ever moved to a backup or removed
// as one: a directory (or anything else) in the file's place fails the
// write. Not thread-safe: the logger serialises writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace skarvel {

struct RotatingFileOptions {
  std::string folder = "logs";
  std::string file_name = "skarvel.log";
  std::uint64_t max_size = 100ull * 1024 * 1024;
  int max_backups = 1;
  std::chrono::hours max_age{7 * 24};
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class RotatingFile {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends data whole; false when the file could not be opened or written,
  // or when data alone exceeds the size limit.
  bool Write(std::string_view data) { return Append(data) && Flush(); }

  // Write in two steps, so that several entries leave in one system call:
  // Append rotates as Write does but may keep data in the stream's buffer
  // until Flush.
  bool Append(std::string_view data);
  bool Flush();

  std::string path() const;
  // Why the last failed Write, Append or Flush failed ("open logs/x.log: Is
  // a directory"); empty when none has failed.
  const std::string& last_error() const { return last_error_; }
  // The name a backup made at time t gets.
  std::string BackupName(std::chrono::system_clock::time_point t) const;

 private:
  bool OpenExistingOrNew(size_t next_write);
  bool OpenNew();
  bool Fail(std::string_view operation, const std::string& path, int error_number);
  bool Rotate();
  void RemoveOldBackups();

  RotatingFileOptions options_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::string last_error_;
};

}  // namespace skarvel
