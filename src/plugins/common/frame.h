// The action frame that nearly every action shares: ReadParam reads the body
// into the action's <X>Inputs document; Do runs the action's worker once per
// input record, in order, on a copy of the record, never stopping early, and
// returns one output record per input with the error of the last failing one.
// A result setter stamps every output on every way out of its worker: the
// input's guid and callbackParameter, and "errorCode" "0", or "1" with the
// error's text as "errorMessage".
//
// A plugin unit is then mostly its records, its workers and its action table:
//
//   ActionTable table;
//   table.Add("create", MakeFrameAction(createVpc, "all vpcs = %v are created"),
//             "Creates a VPC, or reuses the one named by id.");
//   return NewTablePlugin("VPC plugin,action = %s not found", std::move(table));
//
// The records' contract (FrameInput, FrameOutput below): an input has
// `CallBackParameter CallBack`, an output `CallBackParameter CallBack` and
// `Result Res`; a `std::string Guid` in both is copied too.
//
// Everything here runs inside one request's thread and keeps no state.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "json/record.h"
#include "logging/logger.h"
#include "pipeline/pipeline.h"

namespace skarvel {

// The platform's value for one resource, echoed in every output.
struct CallBackParameter {
  std::string Parameter;
  static constexpr auto Fields() { return std::tuple{json::Field("callbackParameter", &CallBackParameter::Parameter)}; }
};

// The outcome of one input record; both keys are always written.
struct Result {
  std::string Code;
  std::string Message;
  static constexpr auto Fields() {
    return std::tuple{json::Field("errorCode", &Result::Code, json::kAlways),
                      json::Field("errorMessage", &Result::Message, json::kAlways)};
  }
};

// Stands in an output's request_id where no request id can be had.
inline constexpr std::string_view legacyRequestId = "legacy qcloud API doesn't support returnning request id";

// The input document of an action: {"inputs": [...]}.
template <class Input>
struct Inputs {
  std::vector<Input> inputs;
  static constexpr auto Fields() { return std::tuple{json::Field("inputs", &Inputs::inputs)}; }
};

// The output document of an action: {"outputs": [...]}, or {} when empty.
template <class Output>
struct Outputs {
  std::vector<Output> outputs;
  static constexpr auto Fields() { return std::tuple{json::Field("outputs", &Outputs::outputs)}; }
};

// Reads the request body as one JSON document into target.
Error UnmarshalJson(const Body* body, json::Record auto& target) {
  if (body == nullptr) return Error::Fail("the source to be unmarshaled is not a io.reader type");
  if (Error err = json::Decode(body->bytes, target)) {
    return Errorf("unmarshal http request (%v) meet error (%v)", body->Describe(), err);
  }
  return {};
}

// What the frame needs of an action's records.
template <class Input>
concept FrameInput = json::Record<Input> && requires(const Input& input) {
  requires std::same_as<decltype(input.CallBack), CallBackParameter>;
};
template <class Output>
concept FrameOutput = json::Record<Output> && std::default_initializable<Output> && requires(Output& output) {
  requires std::same_as<decltype(output.CallBack), CallBackParameter>;
  requires std::same_as<decltype(output.Res), Result>;
};

// Readable errors where a record breaks the contract.
template <class Input, class Output>
constexpr bool CheckFrameRecords() {
  static_assert(FrameInput<Input>,
                "an action's input record needs a member `CallBackParameter CallBack` and Fields()");
  static_assert(FrameOutput<Output>,
                "an action's output record needs members `CallBackParameter CallBack` and `Result Res`, and Fields()");
  return true;
}

// The start of an output: the input's guid (where both records have one) and
// callbackParameter, and "errorCode" "0".
template <class Input, class Output>
void StartOutput(const Input& input, Output& output) {
  static_assert(CheckFrameRecords<Input, Output>());
  output.CallBack = input.CallBack;
  if constexpr (requires { output.Guid = input.Guid; }) output.Guid = input.Guid;
  output.Res.Code = "0";
}

// The result setter.
template <class Output>
void SetResult(Output& output, const Error& err) {
  static_assert(FrameOutput<Output>, "an action's output record needs a member `Result Res`");
  if (err) {
    output.Res.Code = "1";
    output.Res.Message = err.text();
  } else {
    output.Res.Code = "0";
  }
}

// Reads the body into a new document of type Doc.
template <class Doc>
ActionResult ReadDocument(const Body* body) {
  auto doc = std::make_unique<RecordDocument<Doc>>();
  if (Error err = UnmarshalJson(body, doc->value)) return {nullptr, err};
  return {std::move(doc), {}};
}

// The inputs of a document that is the action's own <X>Inputs; any other
// document counts as an empty list.
template <class Input>
const std::vector<Input>& InputsOf(const Document& document) {
  static const std::vector<Input> kNone;
  const auto* doc = dynamic_cast<const RecordDocument<Inputs<Input>>*>(&document);
  return doc ? doc->value.inputs : kNone;
}

template <class Input, class Output>
using Worker = Error (*)(Input& input, Output& output);

// The document that an action's summary line prints.
enum class SummaryOf {
  kInputs,   // the input document, as most actions log
  kOutputs,  // the output document
};

template <class Input, class Output>
class FrameAction final : public Action {
  static_assert(CheckFrameRecords<Input, Output>());

 public:
  // summary: logged at level info after the last input, with the input (or
  // output) document in log-safe form as its one argument; empty for none.
  explicit FrameAction(Worker<Input, Output> worker, std::string_view summary = {},
                       SummaryOf summary_of = SummaryOf::kInputs)
      : worker_(worker), summary_(summary), summary_of_(summary_of) {}

  ActionResult ReadParam(const Body* body) const override { return ReadDocument<Inputs<Input>>(body); }
  ActionShape Shape() const override { return ShapeOf<Inputs<Input>, Outputs<Output>>(); }

  ActionResult Do(const Document& document) const override {
    auto out = std::make_unique<RecordDocument<Outputs<Output>>>();
    const std::vector<Input>& inputs = InputsOf<Input>(document);
    out->value.outputs.reserve(inputs.size());
    Error last;
    for (const Input& original : inputs) {
      Input input = original;  // the worker's changes stay within its own input
      Output output;
      StartOutput(input, output);
      Error err = worker_(input, output);
      SetResult(output, err);
      out->value.outputs.push_back(std::move(output));
      if (err) last = std::move(err);
    }
    if (!summary_.empty()) {
      if (summary_of_ == SummaryOf::kOutputs) {
        Logger::Instance().Write(LogLevel::kInfo, Format(summary_, out->value), SourceLocation::current());
      } else if (const auto* doc = dynamic_cast<const RecordDocument<Inputs<Input>>*>(&document)) {
        Logger::Instance().Write(LogLevel::kInfo, Format(summary_, doc->value), SourceLocation::current());
      }
    }
    return {std::move(out), last};
  }

 private:
  Worker<Input, Output> worker_;
  std::string_view summary_;
  SummaryOf summary_of_;
};

// The records are deduced from the worker: MakeFrameAction(createVpc).
template <class Input, class Output>
std::unique_ptr<Action> MakeFrameAction(Worker<Input, Output> worker, std::string_view summary = {},
                                        SummaryOf summary_of = SummaryOf::kInputs) {
  return std::make_unique<FrameAction<Input, Output>>(worker, summary, summary_of);
}

}  // namespace skarvel
