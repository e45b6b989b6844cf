/*
 * Checks JSON requests and scripted answers against models loaded once from the file that
 * SKARVEL_CLOUD_MODELS names. A check finds the action's model by service and name, takes from it
 * the name of the request or response record type, and hands the JSON to a Checker bound to that
 * service's structs. The Checker descends through records and lists in step with their field
 * specs, builds a dotted path on the way, and gathers problems instead of stopping at the first.
 */
#include "support/cloud_models.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/text.h"

namespace skarvel::testing {
namespace {

using Json = nlohmann::ordered_json;

// A new call is added to the list and the models extracted again.
constexpr const char* kUnknownAction =
    "unknown action (the extracted models know the actions of tests/support/cloud_models/actions.txt)";

// The order of the tests matters: is_number() is true for integers too, so the integer test comes
// first. 3 gives "integer" and 3.5 gives "number".
std::string JsonTypeOf(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "list";
  return "object";
}

// A field's type as the models write it: "string", "Filter", "string[]".
std::string ModelTypeOf(const Json& spec) {
  const std::string type = spec.value("type", "");
  if (type == "object") return spec.value("ref", "object");
  // The suffix is added after the recursion, so a list of lists of strings reads "string[][]".
  if (type == "array") return ModelTypeOf(spec.value("items", Json::object())) + "[]";
  return type;
}

// Looks at this level only; what an object or a list holds is left to the Checker's recursion.
// "any" accepts even null, and a spec without a type fits nothing. 3 fits both "number" and
// "integer", but 3.0 is parsed as a float and does not fit "integer".
bool Fits(const Json& spec, const Json& value) {
  const std::string type = spec.value("type", "");
  if (type == "any") return true;
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_number_integer();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  return false;
}

// The top level has an empty path, so its keys get no leading dot: "Placement", then
// "Placement.Zone".
std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

std::string Element(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

// The field of a record type named key, or, when none is, the one named so
// but for case (nullptr when neither).
const Json* FieldOf(const Json& fields, const std::string& key, std::string& mis_cased) {
  const auto exact = fields.find(key);
  if (exact != fields.end()) return &*exact;
  for (const auto& [name, spec] : fields.items()) {
    // A match but for case is still a miss for the caller; the name found only feeds the hint in
    // the message.
    if (EqualFold(name, key)) mis_cased = name;
  }
  return nullptr;
}

// Walks one JSON value beside its specs and collects what does not match. It keeps a reference to
// the structs, which must outlive it.
class Checker {
 public:
  Checker(const Json& structs, std::string prefix) : structs_(structs), prefix_(std::move(prefix)) {}

  void RequestRecord(const std::string& type, const Json& value, const std::string& path) {
    const Json& fields = FieldsOf(type);
    for (const auto& [key, item] : value.items()) {
      std::string mis_cased;
      const Json* spec = FieldOf(fields, key, mis_cased);
      if (spec == nullptr) {
        Add("UnknownParameter", Join(path, key) + ": unknown parameter" + MisCased(mis_cased));
        continue;
      }
      RequestValue(*spec, item, Join(path, key));
    }
    for (const auto& [name, spec] : fields.items()) {
      // A key sent as null counts as present here; its wrong type was already reported in the loop
      // above, unless the model takes "any".
      if (spec.value("required", false) && !value.contains(name)) {
        Add("MissingParameter", Join(path, name) + ": missing required parameter");
      }
    }
  }

  void AnswerRecord(const std::string& type, const Json& value, const std::string& path) {
    const Json& fields = FieldsOf(type);
    for (const auto& [key, item] : value.items()) {
      // Only the envelope's own keys are let through: deeper down, where the path is not empty,
      // these names are checked like the others.
      if (path.empty() && (key == "Error" || key == "RequestId")) continue;
      std::string mis_cased;
      const Json* spec = FieldOf(fields, key, mis_cased);
      if (spec == nullptr) {
        Add("", Join(path, key) + ": unknown key" + MisCased(mis_cased));
        continue;
      }
      AnswerValue(*spec, item, Join(path, key));
    }
  }

  // Moves the list out, so it is called once, after the walk.
  std::vector<ModelProblem> Take() { return std::move(problems_); }

 private:
  void RequestValue(const Json& spec, const Json& value, const std::string& path) {
    if (!Fits(spec, value)) {
      Add("InvalidParameter",
          path + ": wrong JSON type " + JsonTypeOf(value) + ", the model's is " + ModelTypeOf(spec));
      // Stops the descent, so that one misplaced value gives one problem and not one for each key
      // inside it.
      return;
    }
    if (value.is_object() && spec.contains("ref")) RequestRecord(spec.value("ref", ""), value, path);
    if (value.is_array()) {
      // If the spec has no items, the empty one used instead fits nothing, so each element is
      // reported; an empty list passes.
      const Json items = spec.value("items", Json::object());
      for (size_t i = 0; i < value.size(); ++i) RequestValue(items, value[i], Element(path, i));
    }
  }

  // Keys only: a value of another JSON type than the model's is not walked.
  void AnswerValue(const Json& spec, const Json& value, const std::string& path) {
    if (!Fits(spec, value)) return;
    if (value.is_object() && spec.contains("ref")) AnswerRecord(spec.value("ref", ""), value, path);
    if (value.is_array()) {
      const Json items = spec.value("items", Json::object());
      for (size_t i = 0; i < value.size(); ++i) AnswerValue(items, value[i], Element(path, i));
    }
  }

  const Json& FieldsOf(const std::string& type) {
    // Static, because the caller gets a reference that must stay valid after the return.
    static const Json kNone = Json::object();
    const auto record = structs_.find(type);
    if (record == structs_.end() || !record->contains("fields")) {
      Add("InvalidParameter", "the models lack the record type " + type + "; extract them again");
      return kNone;
    }
    // The const operator[] needs the key to exist, which the contains() test above makes sure of.
    return (*record)["fields"];
  }

  static std::string MisCased(const std::string& name) { return name.empty() ? "" : " (the model's is " + name + ")"; }

  void Add(std::string code, const std::string& text) { problems_.push_back({std::move(code), prefix_ + text}); }

  const Json& structs_;
  std::string prefix_;
  std::vector<ModelProblem> problems_;
};

}  // namespace

const CloudModels& CloudModels::Get() {
  static const CloudModels models = [] {
    std::ifstream in(SKARVEL_CLOUD_MODELS);
    std::stringstream text;
    text << in.rdbuf();
    Json doc = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    // A file that did not open leaves the stream failed, and text that is not JSON gives a
    // discarded value instead of a parse exception, so these cases share one message with the
    // path.
    if (!in || doc.is_discarded() || !doc.contains("services")) {
      throw std::runtime_error(std::string("cloud models: cannot read ") + SKARVEL_CLOUD_MODELS);
    }
    return CloudModels(std::move(doc));
  }();
  return models;
}

CloudModels::CloudModels(Json doc) : doc_(std::move(doc)) {}

namespace {

// The model of a service, or nullptr.
const Json* ServiceModel(const Json& doc, const std::string& service) {
  const auto services = doc.find("services");
  if (services == doc.end() || !services->is_object()) return nullptr;
  const auto model = services->find(service);
  return model == services->end() ? nullptr : &*model;
}

// The model of an action ({"request": type, "response": type}), or nullptr.
const Json* ActionModel(const Json& doc, const std::string& service, const std::string& action) {
  const Json* model = ServiceModel(doc, service);
  if (model == nullptr || !model->contains("actions")) return nullptr;
  const auto found = (*model)["actions"].find(action);
  return found == (*model)["actions"].end() ? nullptr : &*found;
}

}  // namespace

std::vector<ModelProblem> CloudModels::CheckRequest(const std::string& service, const std::string& action,
                                                    const Json& params) const {
  const std::string prefix = service + " " + action + " request: ";
  const Json* model = ActionModel(doc_, service, action);
  if (model == nullptr) return {{"InvalidAction", prefix + kUnknownAction}};
  Checker checker(StructsOf(service), prefix);
  // Parameters that are not an object are checked as an empty one, which reports just the required
  // parameters.
  checker.RequestRecord(model->value("request", ""), params.is_object() ? params : Json::object(), "");
  return checker.Take();
}

std::vector<std::string> CloudModels::CheckAnswer(const std::string& service, const std::string& action,
                                                  const Json& fields) const {
  const Json* model = ActionModel(doc_, service, action);
  if (model == nullptr || !fields.is_object()) return {};
  Checker checker(StructsOf(service), service + " " + action + " answer: ");
  checker.AnswerRecord(model->value("response", ""), fields, "");
  std::vector<std::string> texts;
  // Only the texts leave; the codes serve refused requests.
  for (auto& problem : checker.Take()) texts.push_back(std::move(problem.text));
  return texts;
}

// Returns a reference into doc_ or to a static empty object, never to a temporary, because the
// Checker holds on to it.
const Json& CloudModels::StructsOf(const std::string& service) const {
  static const Json kNone = Json::object();
  const Json* model = ServiceModel(doc_, service);
  if (model == nullptr) return kNone;
  const auto structs = model->find("structs");
  return structs == model->end() ? kNone : *structs;
}

}  // namespace skarvel::testing
