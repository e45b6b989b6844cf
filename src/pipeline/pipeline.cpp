#include "pipeline/pipeline.h"

#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "logging/logger.h"

namespace skarvel {

std::string Body::Describe() const { return Format("&{request body of %d bytes}", bytes.size()); }

std::pair<const Action*, Error> TablePlugin::GetActionByName(std::string_view name) const {
  const ActionTable::Entry* entry = table_.Find(name);
  if (entry == nullptr) return {nullptr, Errorf(not_found_format_, name)};
  return {entry->action.get(), {}};
}

std::string_view TablePlugin::About(std::string_view name) const {
  const ActionTable::Entry* entry = table_.Find(name);
  return entry == nullptr ? std::string_view() : entry->about;
}

void PluginRegistry::RegisterPlugin(const std::string& name, std::unique_ptr<Plugin> plugin) {
  std::lock_guard lock(mu_);
  // emplace would silently keep the first plugin and drop the second. LogFatal does not return, so
  // the name is free below.
  if (plugins_.contains(name)) LogFatal("cloud provider %q was registered twice", name);
  plugins_.emplace(name, std::move(plugin));
}

std::vector<std::string> TablePlugin::ActionNames() const { return table_.Names(); }

std::vector<std::string> PluginRegistry::PluginNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& entry : plugins_) names.push_back(entry.first);
  return names;
}

std::pair<const Plugin*, Error> PluginRegistry::getPluginByName(const std::string& name) const {
  // The lock covers only the look-up. The returned pointer stays valid after it because entries
  // are added but not removed or replaced.
  std::lock_guard lock(mu_);
  const auto it = plugins_.find(name);
  if (it == plugins_.end()) return {nullptr, Errorf("plugin[%s] not found", name)};
  return {it->second.get(), {}};
}

PluginRegistry& Registry() {
  static PluginRegistry* registry = new PluginRegistry();  // lives for the whole process
  return *registry;
}

PluginRequest parsePluginRequest(std::string_view path, const Body* body) {
  const std::vector<std::string_view> pieces = SplitText(path, '/');
  const std::vector<std::string> parts(pieces.begin(), pieces.end());
  LogInfo("path strings = %v", parts);
  PluginRequest request;
  // Pieces "", qcloud, v1, vpc, create give provider, version, plugin and action from index 1 on.
  // The last two are counted from the end, so extra pieces in the middle are skipped. With fewer
  // than five the fields stay empty and Process refuses the provider.
  if (parts.size() >= 5) {
    request.ProviderName = parts[1];
    request.Version = parts[2];
    request.Name = parts[parts.size() - 2];
    request.Action = parts.back();
  }
  // Borrowed, so the body must outlive the request.
  request.Parameters = body;
  LogInfo("parsed request = %v", Format("{%s %s %s %s %s}", request.Version, request.ProviderName, request.Name,
                                         request.Action, body ? body->Describe() : "<nil>"));
  return request;
}

std::pair<PluginResponse, Error> Process(const PluginRequest& request, const PluginRegistry& registry) {
  PluginResponse response;
  LogInfo("plguin[%v]-action[%v] start...", request.Name, request.Action);
  const Error err = [&]() -> Error {
    if (request.ProviderName != "qcloud") return Errorf("ProviderName[%v] is wrong", request.ProviderName);
    if (request.Version != "v1") return Errorf("Version[%v] is wrong", request.Version);
    const auto [plugin, plugin_err] = registry.getPluginByName(request.Name);
    if (plugin_err) return plugin_err;
    const auto [action, action_err] = plugin->GetActionByName(request.Action);
    if (action_err) return action_err;
    LogInfo("read parameters from http request = %v",
            request.Parameters ? request.Parameters->Describe() : std::string("<nil>"));
    ActionResult input = action->ReadParam(request.Parameters);
    if (input.err) return input.err;
    if (!input.document) return Error::Fail("action read no input document");
    LogInfo("action do with parameters = %v", input.document->LogSafe());
    // The request's lines are in the file before its action runs: the log
    // plugin searches them, and an action may wait long.
    Logger::Instance().FlushBatch();
    ActionResult output = action->Do(*input.document);
    if (output.document) {
      response.Results.text = output.document->TakeJson();
      response.room = output.document->TakeRoom();
    }
    return output.err;
  }();
  if (err) {
    LogError("plguin[%v]-action[%v] meet error = %v", request.Name, request.Action, err);
    response.ResultCode = "1";
    response.ResultMsg = err.text();
  } else {
    LogInfo("plguin[%v]-action[%v] completed", request.Name, request.Action);
    response.ResultCode = "0";
    response.ResultMsg = "success";
  }
  return {std::move(response), err};
}

std::string EncodeResponse(const PluginResponse& response) { return json::Encode(response); }

std::string EncodeResponse(PluginResponse&& response) {
  std::string results = std::move(response.Results.text);
  if (results.empty()) return json::Encode(response);
  // The results end the envelope: write it around a one-byte stand-in for
  // them, then set what comes before the stand-in in front of the results.
  response.Results.text = "0";
  std::string head = json::Encode(response);
  head.resize(head.size() - 2);  // the stand-in and the closing brace
  results.insert(0, head);
  results.push_back('}');
  return results;
}

std::string HandleRequest(std::string_view path, const Body& body, const PluginRegistry& registry) {
  MemoryBudget::Lease answer_room;
  return HandleRequest(path, body, registry, answer_room);
}

std::string HandleRequest(std::string_view path, const Body& body, const PluginRegistry& registry,
                          MemoryBudget::Lease& answer_room) {
  const Logger::Batch batch;  // the lines leave together, before the answer
  const PluginRequest request = parsePluginRequest(path, &body);
  auto [response, err] = Process(request, registry);
  (void)err;
  LogInfo("write data to client response=%++v",
          Format("{ResultCode:%s ResultMsg:%s Results:&{%d bytes}}", response.ResultCode, response.ResultMsg,
                 response.Results.text.size()));
  answer_room = std::move(response.room);
  return EncodeResponse(std::move(response));
}

}  // namespace skarvel
