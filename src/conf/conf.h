// The configuration file: lines of a key, "=" and a value. The service reads
// one file, once, at start-up (./conf/app.conf) and takes only `httpport`.
// Problems are reported on standard output, since the logger is set up only
// after the configuration has been read. Config getters take a read lock and
// may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.h"

namespace skarvel {

struct AppConfig {
  std::string HttpPort;
  std::string CMDBLink;
  std::string CMDBUserAuthKey;
};

struct AppConfigMgr {
  std::atomic<std::shared_ptr<const AppConfig>> Config;
};

// The process's settings holder.
AppConfigMgr& AppConfigManager();

class Config;

// An observer of configuration changes; the service has none.
class Notifyer {
 public:
  virtual ~Notifyer() = default;
  virtual void Callback(Config& config) = 0;
};

class Config {
 public:
  explicit Config(std::string filename) : Filename(std::move(filename)) {}

  // Parses the file named by Filename; the table and an error.
  Error parse(std::map<std::string, std::string>& items) const;

  Error GetString(const std::string& key, std::string& value) const;
  Error GetInt(const std::string& key, std::int64_t& value) const;
  std::int64_t GetIntDefault(const std::string& key, std::int64_t def) const;
  std::string GetIStringDefault(const std::string& key, const std::string& def) const;

  void ReplaceItems(std::map<std::string, std::string> items);

  std::string Filename;
  std::map<std::string, std::string> Items;
  std::int64_t LastUpdateTime = 0;
  mutable std::shared_mutex RWLock;
  std::vector<Notifyer*> NotifyerList;
};

// Counts the line and adds at most one key and value to items.
void lineParse(int& line_no, std::string_view line, std::map<std::string, std::string>& items);

// A new Config for the file, parsed; the error of the parse when it failed.
Error NewConfig(const std::string& filename, std::unique_ptr<Config>& out);

// Reads the file and fills the process's AppConfig; returns the settings read.
AppConfig InitConfig(const std::string& path);

}  // namespace skarvel
