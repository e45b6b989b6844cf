/*
 * Turns a file of keys and values into a map and publishes the one setting the service takes.
 * InitConfig calls NewConfig, which parses into a separate table and then installs it in a new
 * Config. The port is read back from there and stored as an immutable snapshot in the process-wide
 * holder, after which the Config is dropped.
 */
#include "conf/conf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "core/numbers.h"

namespace skarvel {
namespace {

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace

// The pointer inside is null until InitConfig has succeeded once.
AppConfigMgr& AppConfigManager() {
  static AppConfigMgr mgr;
  return mgr;
}

// The count rises before blanks and comments are skipped, so they too move the reported number on.
// A key without "=" gets an empty value, and a repeated key keeps its last one.
void lineParse(int& line_no, std::string_view line, std::map<std::string, std::string>& items) {
  ++line_no;
  line = Trim(line);
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  const size_t eq = line.find('=');
  const std::string_view key = Trim(line.substr(0, eq));
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = line.substr(eq + 1);
    // The value ends at the next "=": "a = b = c" stores "b" under "a".
    value = Trim(value.substr(0, value.find('=')));
  }
  if (key.empty()) {
    std::fputs(Format("invalid config, line:%d", line_no).c_str(), stdout);
    return;
  }
  items[std::string(key)] = std::string(value);
}

// Fills a local table and moves it out at the end, so a failed open or read leaves items
// untouched. Neither Items nor RWLock is used here.
Error Config::parse(std::map<std::string, std::string>& items) const {
  std::FILE* f = std::fopen(Filename.c_str(), "re");
  if (!f) return Errorf("open %s: %s", Filename, std::strerror(errno));
  std::map<std::string, std::string> table;
  int line_no = 0;
  // Lines are read through a 4096-byte buffer; a longer line arrives as
  // several pieces, each taken as a line of its own.
  char buf[4096];
  std::string piece;
  // An int, because EOF must stay distinct from the byte 0xFF.
  int c;
  auto flush = [&] {
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    lineParse(line_no, piece, table);
    piece.clear();
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      flush();
      continue;
    }
    piece.push_back(static_cast<char>(c));
    if (piece.size() == sizeof buf) flush();
  }
  const bool failed = std::ferror(f) != 0;
  // Saved first, since fclose may overwrite errno.
  const int saved = errno;
  std::fclose(f);
  if (failed) return Errorf("read %s: %s", Filename, std::strerror(saved));
  // The last line may end without a newline.
  if (!piece.empty()) flush();
  items = std::move(table);
  return {};
}

void Config::ReplaceItems(std::map<std::string, std::string> items) {
  std::unique_lock lock(RWLock);
  Items = std::move(items);
}

Error Config::GetString(const std::string& key, std::string& value) const {
  std::shared_lock lock(RWLock);
  const auto it = Items.find(key);
  if (it == Items.end()) {
    value.clear();
    return Errorf("key [%s] not found", key);
  }
  value = it->second;
  return {};
}

// A missing key leaves value as it was, a text such as "abc" sets it to 0, and an out-of-range
// number sets the nearest limit; all three return an error.
Error Config::GetInt(const std::string& key, std::int64_t& value) const {
  std::string text;
  if (Error err = GetString(key, text)) return err;
  const auto parsed = Atoi(text);
  value = parsed.value_or(0);
  return parsed.error();
}

// An out-of-range text gives def, not the limit GetInt reached.
std::int64_t Config::GetIntDefault(const std::string& key, std::int64_t def) const {
  std::int64_t v = 0;
  return GetInt(key, v) ? def : v;
}

// A key present with an empty value gives the empty text, not def.
std::string Config::GetIStringDefault(const std::string& key, const std::string& def) const {
  std::string v;
  return GetString(key, v) ? def : v;
}

// out is assigned only on success.
Error NewConfig(const std::string& filename, std::unique_ptr<Config>& out) {
  auto config = std::make_unique<Config>(filename);
  std::map<std::string, std::string> items;
  if (Error err = config->parse(items)) {
    std::fputs(Format("parse conf error:%v\n", err).c_str(), stdout);
    return err;
  }
  config->ReplaceItems(std::move(items));
  out = std::move(config);
  return {};
}

// On failure HttpPort comes back empty and the holder keeps what it had.
AppConfig InitConfig(const std::string& path) {
  AppConfig app;
  std::unique_ptr<Config> config;
  if (Error err = NewConfig(path, config)) {
    std::fputs(Format("read config file err: %v\n", err).c_str(), stdout);
    std::fflush(stdout);
    return app;
  }
  if (Error err = config->GetString("httpport", app.HttpPort)) {
    std::fputs(Format("get HttpPort err: %v\n", err).c_str(), stdout);
    std::fflush(stdout);
    return app;
  }
  AppConfigManager().Config.store(std::make_shared<const AppConfig>(app));
  std::fflush(stdout);
  return app;
}

}  // namespace skarvel
