#include "logging/rotating_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace skarvel {
namespace fs = std::filesystem;

namespace {

// The log opened for appending, with a buffer that holds a request's lines
// so that they leave in one write.
std::FILE* OpenForAppend(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ae");
  // The buffer has to be set before any other operation on the stream.
  if (f) std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
  return f;
}

std::string Stem(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Keeps the dot, so Stem and Extension joined give the name back: a.b.log splits into a.b and
// .log.
std::string Extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// Reads the time out of "2019-07-08T02-15-04.000"; false when malformed.
bool ParseBackupTime(const std::string& text, std::chrono::system_clock::time_point& out) {
  std::tm tm{};
  int millis = 0;
  char tail = 0;
  // Exactly seven conversions mean nothing follows the milliseconds, as %c would make an eighth.
  // The length test turns away shortened fields such as 2019-7-8T2-15-04.000.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &millis, &tail) != 7 ||
      text.size() != 23) {
    return false;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Reads the fields as UTC, matching the gmtime_r in BackupName.
  const std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  out = std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(millis);
  return true;
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options) : options_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  if (file_) std::fclose(file_);
}

std::string RotatingFile::path() const { return (fs::path(options_.folder) / options_.file_name).string(); }

std::string RotatingFile::BackupName(std::chrono::system_clock::time_point t) const {
  const auto since_epoch = t.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
  // The casts round toward zero, so a time before 1970 borrows a second: at -500 ms, millis
  // becomes 500 and tt becomes -1.
  if (millis < 0) millis += 1000;
  const std::time_t tt = static_cast<std::time_t>(secs.count()) - (since_epoch < secs ? 1 : 0);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return Stem(options_.file_name) + "-" + buf + Extension(options_.file_name);
}

bool RotatingFile::Fail(std::string_view operation, const std::string& p, int error_number) {
  last_error_ = std::string(operation) + " " + p + ": " + std::strerror(error_number);
  return false;
}

bool RotatingFile::OpenNew() {
  std::error_code ec;
  fs::create_directories(options_.folder, ec);
  if (ec) return Fail("create folder", options_.folder, ec.value());
  const std::string p = path();
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) {
    // Only a log file of ours is moved aside; a directory of that name is
    // the operator's, and is left where it is.
    if (S_ISDIR(st.st_mode)) return Fail("open", p, EISDIR);
    const std::string backup = (fs::path(options_.folder) / BackupName(options_.now())).string();
    if (std::rename(p.c_str(), backup.c_str()) != 0) return Fail("rename", p, errno);
  }
  file_ = OpenForAppend(p);
  if (!file_) return Fail("open", p, errno);
  size_ = 0;
  return true;
}

bool RotatingFile::OpenExistingOrNew(size_t next_write) {
  const std::string p = path();
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return OpenNew();
  if (S_ISDIR(st.st_mode)) return Fail("open", p, EISDIR);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) + next_write > options_.max_size) return Rotate();
  file_ = OpenForAppend(p);
  if (!file_) return Fail("open", p, errno);
  size_ = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

bool RotatingFile::Rotate() {
  // Closing first writes the buffered lines into the file that is about to become the backup. The
  // null pointer matters if OpenNew then fails: the next Append starts from a closed state.
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!OpenNew()) return false;
  RemoveOldBackups();
  return true;
}

void RotatingFile::RemoveOldBackups() {
  const std::string prefix = Stem(options_.file_name) + "-";
  const std::string ext = Extension(options_.file_name);
  struct Backup {
    std::chrono::system_clock::time_point time;
    fs::path path;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + ext.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
      continue;
    }
    if (!it->is_regular_file(ec)) continue;  // only files of ours are removed
    Backup b{{}, it->path()};
    if (ParseBackupTime(name.substr(prefix.size(), name.size() - prefix.size() - ext.size()), b.time)) {
      backups.push_back(std::move(b));
    }
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });
  const auto cutoff = options_.now() - options_.max_age;
  for (size_t i = 0; i < backups.size(); ++i) {
    if (static_cast<int>(i) >= options_.max_backups || backups[i].time < cutoff) fs::remove(backups[i].path, ec);
  }
}

bool RotatingFile::Append(std::string_view data) {
  if (data.size() > options_.max_size) {
    last_error_ = "an entry of " + std::to_string(data.size()) + " bytes is larger than the log file may grow";
    return false;
  }
  if (!file_ && !OpenExistingOrNew(data.size())) return false;
  if (size_ + data.size() > options_.max_size && !Rotate()) return false;
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    Fail("write", path(), errno);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  size_ += data.size();
  return true;
}

bool RotatingFile::Flush() {
  if (!file_) return false;
  if (std::fflush(file_) != 0) {
    Fail("write", path(), errno);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

}  // namespace skarvel
