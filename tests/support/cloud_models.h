// The cloud's own models of the version-3.0 actions the service calls, and
// the checks the test stand-in makes with them, so that neither a request the
// code sends nor an answer a test scripts can hold what the real cloud would
// not: the stand-in must not share the code's beliefs about the API.
//
// The models are support/cloud_models/models.json, extracted from the cloud
// SDK's models by extract.py beside it (the SDK release is its "source"); an
// action missing there is an unknown action until it is added to actions.txt
// and extracted again.
//
// A request is checked strictly: every parameter must be one of the action's
// (names are case-sensitive), of the model's JSON type (number: any number;
// integer: an integral number; null is no type), and every required one must
// be present, at every depth. An answer ("Response" object) is checked for its
// keys only: each must exist at its place in the answer model, case included;
// "Error" and "RequestId" of the envelope are always allowed. Values of
// another JSON type than the model's are left alone, so that tests may still
// feed the client answers that do not fit.
//
// Every problem names its place: "cvm RunInstances request: Placement.Zonee:
// unknown parameter", "clb DescribeClassicalLBListeners answer: ListenerSet:
// unknown key".
//
// Thread-safe: the models are read once and never change.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace skarvel::testing {

// One mismatch, with the error code the cloud answers it with.
struct ModelProblem {
  std::string code;  // InvalidAction, UnknownParameter, InvalidParameter, MissingParameter
  std::string text;
};

class CloudModels {
 public:
  // The models kept in the tree, read on first use (a file that cannot be
  // read or parsed ends the test process with a message).
  static const CloudModels& Get();

  explicit CloudModels(nlohmann::ordered_json doc);

  // Empty when the request fits. An unknown action is one problem.
  std::vector<ModelProblem> CheckRequest(const std::string& service, const std::string& action,
                                         const nlohmann::ordered_json& params) const;
  // Empty when every key of the answer's "Response" object has its place in
  // the model (and when the action or service is not modelled: the request
  // check reports those).
  std::vector<std::string> CheckAnswer(const std::string& service, const std::string& action,
                                       const nlohmann::ordered_json& fields) const;

 private:
  const nlohmann::ordered_json& StructsOf(const std::string& service) const;

  nlohmann::ordered_json doc_;
};

}  // namespace skarvel::testing
