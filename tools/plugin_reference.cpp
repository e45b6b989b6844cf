// Writes the callers' reference of every plugin (docs/plugins.md) from the
// service's own registry: each plugin's action table gives the actions and
// their one-line descriptions, each action's records give the keys it reads
// and answers. Nothing in the reference is written by hand, so it cannot
// drift from the code; the output depends on nothing but the code (no
// environment, no clock), so the same build always writes the same bytes.
//
//   plugin_reference            the reference on standard output
//   plugin_reference FILE       written to FILE
//   plugin_reference --check FILE
//                               exit status 1, naming the first line that
//                               differs, when FILE is not what would be written
//
// An action whose table entry has no line on what it does fails every run.
//
// Single-threaded; registers the plugins once, as start-up does.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/secrets.h"
#include "json/record.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"
#include "plugins/registration.h"

namespace skarvel {
namespace {

using json::KeyInfo;

// Keys that every record of the frame carries, said once at the top instead
// of in every action.
std::set<std::string> FrameKeys() {
  std::set<std::string> keys;
  for (const KeyInfo& k : json::KeysOf<CallBackParameter>()) keys.insert(k.key);
  for (const KeyInfo& k : json::KeysOf<Result>()) keys.insert(k.key);
  return keys;
}

// The one list of records that a frame document holds under key ("inputs",
// "outputs"), or null when the document has another shape.
const KeyInfo* FrameList(const std::vector<KeyInfo>& doc, std::string_view key) {
  if (doc.size() != 1 || doc[0].key != key || doc[0].members.empty() || doc[0].kind != "[object]") return nullptr;
  return &doc[0];
}

// The kind as the reference names it: with what the log-safe form does to
// the value under key.
std::string KindNote(std::string_view key, std::string kind) {
  switch (SecretRuleOf(key)) {
    case SecretRule::kMasked:
      return kind + " (masked)";
    case SecretRule::kProviderParams:
      return kind == "text" ? "provider parameters" : kind;
    case SecretRule::kClear:
      break;
  }
  return kind;
}

// Renders keys as "`a` text, `b` [{`c` integer}]". A record already spelled
// out in this document is named by the key where it first stood.
class KeyWriter {
 public:
  explicit KeyWriter(const std::set<std::string>& skipped) : skipped_(skipped) {}

  std::string List(const std::vector<KeyInfo>& keys, bool top) {
    std::string out;
    for (const KeyInfo& k : keys) {
      if (top && skipped_.contains(k.key)) continue;
      if (!out.empty()) out += ", ";
      out += "`" + k.key + "` " + KindNote(k.key, Kind(k));
    }
    return out.empty() ? "none" : out;
  }

 private:
  std::string Kind(const KeyInfo& k) {
    if (k.record == nullptr) return k.kind;
    // The kind names the object once: "object", "[object]", "{text: object}".
    std::string body;
    for (const auto& [record, key] : seen_) {
      if (record == k.record) body = "like `" + key + "`";
    }
    if (body.empty()) {
      seen_.emplace_back(k.record, k.key);
      body = List(k.members, false);
    }
    std::string kind = k.kind;
    const std::size_t at = kind.find("object");
    return kind.replace(at, std::string_view("object").size(), "{" + body + "}");
  }

  const std::set<std::string>& skipped_;
  std::vector<std::pair<const void*, std::string>> seen_;
};

// The reference, and in undescribed the actions whose table entry has no line.
std::string Reference(std::vector<std::string>& undescribed) {
  RegisterAllPlugins();
  const PluginRegistry& registry = Registry();
  const std::vector<std::string> plugins = registry.PluginNames();
  const std::set<std::string> frame_keys = FrameKeys();
  const std::set<std::string> none;

  std::ostringstream out;
  out << "# Plugin reference\n\n"
         "Written by `tools/plugin_reference` from the service's action tables and records: do not edit it by\n"
         "hand; `cmake --build <build dir> --target plugin-reference` writes it anew, and a test fails while it\n"
         "differs from the code. How to call the service: [Calling the service](../README.md#calling-the-service).\n\n"
         "A request is `/qcloud/v1/<plugin>/<action>` with a JSON body. Unless an action says otherwise, the body\n"
         "is `{\"inputs\": [...]}`, a list of the input records below, and the envelope's `results` is\n"
         "`{\"outputs\": [...]}`, one output record per input, in order. Every input and output record may carry\n"
         "`callbackParameter`, and every output record carries `errorCode` and `errorMessage`; they are not\n"
         "repeated below. Keys are matched without regard to case; each is listed with the kind of JSON value it\n"
         "takes (`text`, `integer`, `number`, `true/false`, an object `{...}`, a list `[...]`); a value of another\n"
         "kind fails the whole request. *provider parameters* is a text `Region=...;SecretID=...;SecretKey=...`\n"
         "(or a part of one) whose SecretKey is masked wherever the service logs it; *(masked)* marks a secret\n"
         "whose whole value is. Actions of one plugin may share a record: each lists every key its record\n"
         "takes, though not every action uses each.\n\n";

  out << "Plugins:";
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    out << (i == 0 ? " " : ", ") << "[" << plugins[i] << "](#" << plugins[i] << ")";
  }
  out << ".\n";

  int actions = 0;
  for (const std::string& name : plugins) {
    const auto [plugin, err] = registry.getPluginByName(name);
    if (plugin == nullptr) continue;
    out << "\n## " << name << "\n";
    for (const std::string& action_name : plugin->ActionNames()) {
      const auto [action, action_err] = plugin->GetActionByName(action_name);
      if (action == nullptr) continue;
      ++actions;
      const ActionShape shape = action->Shape();
      if (plugin->About(action_name).empty()) undescribed.push_back(name + " " + action_name);
      out << "\n### " << name << " " << action_name << "\n\n" << plugin->About(action_name) << "\n\n";
      const KeyInfo* inputs = FrameList(shape.input, "inputs");
      const KeyInfo* outputs = FrameList(shape.output, "outputs");
      if (inputs != nullptr && outputs != nullptr) {
        out << "- input: " << KeyWriter(frame_keys).List(inputs->members, true) << "\n";
        out << "- output: " << KeyWriter(frame_keys).List(outputs->members, true) << "\n";
      } else {
        out << "- body (one object, not a list of inputs): " << KeyWriter(none).List(shape.input, true) << "\n";
        out << "- results (one object): " << KeyWriter(none).List(shape.output, true) << "\n";
      }
    }
  }
  out << "\n" << plugins.size() << " plugins, " << actions << " actions.\n";
  return out.str();
}

// The 1-based number of the first line where a and b differ.
std::size_t FirstDifferentLine(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

int Main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::vector<std::string> undescribed;
  const std::string text = Reference(undescribed);
  for (const std::string& action : undescribed) {
    std::cerr << "the action table entry of " << action << " has no line on what the action does\n";
  }
  if (!undescribed.empty()) return 1;
  if (args.empty()) {
    std::cout << text;
    return 0;
  }
  if (args.size() == 2 && args[0] == "--check") {
    std::ifstream in{std::string(args[1]), std::ios::binary};
    const std::string committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !in.is_open()) {
      std::cerr << args[1] << ": cannot be read\n";
      return 1;
    }
    if (committed != text) {
      std::cerr << args[1] << " differs from what the code says, from line "
                << FirstDifferentLine(committed, text)
                << " on: write it anew with `cmake --build <build dir> --target plugin-reference`\n";
      return 1;
    }
    return 0;
  }
  if (args.size() == 1 && !args[0].starts_with("-")) {
    std::ofstream file{std::string(args[0]), std::ios::binary | std::ios::trunc};
    file << text;
    file.close();
    if (!file) {
      std::cerr << args[0] << ": cannot be written\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: plugin_reference [FILE | --check FILE]\n";
  return 2;
}

}  // namespace
}  // namespace skarvel

int main(int argc, char** argv) { return skarvel::Main(argc, argv); }
