// The plugin registry and the request pipeline. A request names a provider,
// a version, a plugin and an action in its path; Process finds the plugin in
// the registry and the action in the plugin, lets the action read the body and
// do its work, and wraps what it returned in the envelope.
//
// The registry is filled at start-up, before the first request, and guarded by
// one mutex; action tables are written only at start-up and read without a
// lock. Plugins and actions hold no state, so one instance serves all threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/memory_budget.h"
#include "json/record.h"

namespace skarvel {

// A request body, not yet read.
struct Body {
  std::string_view bytes;
  // How the body is named in log lines and messages: by its size, never by
  // its content, which carries secrets.
  std::string Describe() const;
};

// An input or output document of an action.
class Document {
 public:
  virtual ~Document() = default;
  virtual std::string ToJson() const = 0;
  virtual std::string LogSafe() const = 0;
  // The JSON text for the answer, after which the document is not used: a
  // document that holds its text already gives it up instead of a copy.
  virtual std::string TakeJson() { return ToJson(); }
  // The room that the text of TakeJson holds in the memory budget, which
  // goes with the text until the answer is written out.
  virtual MemoryBudget::Lease TakeRoom() { return {}; }
};

template <class R>
class RecordDocument final : public Document {
 public:
  RecordDocument() = default;
  explicit RecordDocument(R v) : value(std::move(v)) {}
  std::string ToJson() const override { return json::Encode(value); }
  std::string LogSafe() const override { return json::LogSafe(value); }
  R value;
};

// What ReadParam and Do return: the document (also when err is set, for Do).
struct ActionResult {
  std::unique_ptr<Document> document;
  Error err;
};

// The keys of an action's input document (the request body) and of its
// output document (the envelope's "results"), as the binder reads and writes
// them: what the callers' reference (docs/plugins.md) shows.
struct ActionShape {
  std::vector<json::KeyInfo> input;
  std::vector<json::KeyInfo> output;
};

template <json::Record InputDoc, json::Record OutputDoc>
ActionShape ShapeOf() {
  return {json::KeysOf<InputDoc>(), json::KeysOf<OutputDoc>()};
}

class Action {
 public:
  virtual ~Action() = default;
  virtual ActionResult Do(const Document& input) const = 0;
  virtual ActionResult ReadParam(const Body* body) const = 0;
  virtual ActionShape Shape() const = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::pair<const Action*, Error> GetActionByName(std::string_view name) const = 0;
  // The names of its actions, in order (tests walk every action).
  virtual std::vector<std::string> ActionNames() const = 0;
  // One line on what the action does, for the callers' reference; empty for
  // a name that is not among its actions.
  virtual std::string_view About(std::string_view name) const = 0;
};

// Action name (exact, case-sensitive) to action, each with one line on what
// it does, written beside the entry so that the reference cannot drift from
// the table.
class ActionTable {
 public:
  struct Entry {
    std::unique_ptr<Action> action;
    std::string_view about;
  };

  void Add(std::string name, std::unique_ptr<Action> action, std::string_view about) {
    entries_.try_emplace(std::move(name), Entry{std::move(action), about});
  }
  const Entry* Find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  // In name order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
  }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// A plugin that answers from the action table it owns, or with its own "not
// found" message (a format with one %s for the name asked for).
class TablePlugin final : public Plugin {
 public:
  TablePlugin(std::string_view not_found_format, ActionTable table)
      : table_(std::move(table)), not_found_format_(not_found_format) {}
  std::pair<const Action*, Error> GetActionByName(std::string_view name) const override;
  std::vector<std::string> ActionNames() const override;
  std::string_view About(std::string_view name) const override;

 private:
  ActionTable table_;
  std::string not_found_format_;
};

// The plugin of an action table: what every plugin's New<Name>Plugin returns.
inline std::unique_ptr<Plugin> NewTablePlugin(std::string_view not_found_format, ActionTable table) {
  return std::make_unique<TablePlugin>(not_found_format, std::move(table));
}

struct PluginRequest {
  std::string Version;
  std::string ProviderName;
  std::string Name;
  std::string Action;
  const Body* Parameters = nullptr;  // never written out
};

// The envelope of every answer.
struct PluginResponse {
  std::string ResultCode;
  std::string ResultMsg;
  json::RawJson Results;  // empty: null
  MemoryBudget::Lease room;  // what Results holds in the memory budget; not written

  static constexpr auto Fields() {
    return std::tuple{json::Field("resultCode", &PluginResponse::ResultCode, json::kAlways),
                      json::Field("resultMessage", &PluginResponse::ResultMsg, json::kAlways),
                      json::Field("results", &PluginResponse::Results, json::kAlways)};
  }
};

class PluginRegistry {
 public:
  // A name already present is fatal: the process exits with status 1.
  void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin);
  std::pair<const Plugin*, Error> getPluginByName(const std::string& name) const;
  // The names registered, in order (tests walk every plugin).
  std::vector<std::string> PluginNames() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
};

// The process's registry.
PluginRegistry& Registry();

inline void RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) {
  Registry().RegisterPlugin(name, std::move(plugin));
}

// Splits a decoded URL path into provider, version, plugin and action.
PluginRequest parsePluginRequest(std::string_view path, const Body* body);

// Runs one request through the pipeline. The error is only for logging.
std::pair<PluginResponse, Error> Process(const PluginRequest& request, const PluginRegistry& registry = Registry());

// The envelope as the answer's body: compact JSON, no line break at the end.
std::string EncodeResponse(const PluginResponse& response);
// The same text, made in the results' own buffer rather than a copy of them.
std::string EncodeResponse(PluginResponse&& response);

// Answers one request: parse, process, log. Returns the body to send.
std::string HandleRequest(std::string_view path, const Body& body, const PluginRegistry& registry = Registry());
// The same, giving the room that the body holds in the memory budget to
// answer_room, which the caller keeps until the body is written out.
std::string HandleRequest(std::string_view path, const Body& body, const PluginRegistry& registry,
                          MemoryBudget::Lease& answer_room);

}  // namespace skarvel
