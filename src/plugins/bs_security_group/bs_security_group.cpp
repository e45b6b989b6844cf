/*
 * Turns the calculation and the application of rules into two named actions and serves them
 * through one plugin. A lookup goes through a logging wrapper to the action table it owns; the
 * action found first reads a body into a document, then hands the request inside to its function
 * and wraps the answer in a new document. The resource kinds are registered before the table is
 * built, so no action can be reached without them. The rest writes an elapsed time as text for the
 * answers and logs.
 */
#include "plugins/bs_security_group/bs_security_group.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/logger.h"
#include "plugins/common/frame.h"

namespace skarvel {
namespace securitygroup {
namespace {

// The request document of an action; a document of another type counts as
// a request with every field empty.
template <class Request>
Request requestOf(const Document& document) {
  // The cast gives null for a document of another record type, so the mismatch ends in a default
  // request instead of an exception.
  const auto* doc = dynamic_cast<const RecordDocument<Request>*>(&document);
  return doc ? doc->value : Request{};
}

// An action of flat records: the body is one Request, Do answers one Result
// (also when it fails). The two texts log a body that cannot be read (with
// the error and the body's size) and one that can (with its log-safe form).
template <class Request, class Result, auto kRun>
class FlatAction final : public Action {
 public:
  FlatAction(std::string_view read_failed, std::string_view read_done)
      : read_failed_(read_failed), read_done_(read_done) {}

  ActionResult ReadParam(const Body* body) const override {
    // The body may be null, which the error log writes as "<nil>"; the document is touched only
    // when there was no error.
    ActionResult read = ReadDocument<Request>(body);
    if (read.err) {
      LogError(read_failed_, read.err, body ? body->Describe() : std::string("<nil>"));
    } else {
      LogInfo(read_done_, read.document->LogSafe());
    }
    return read;
  }

  ActionResult Do(const Document& document) const override {
    // The request is a fresh copy taken from the document, so the run function may take it by
    // value and change it while the document stays as it was.
    auto [result, err] = kRun(requestOf<Request>(document));
    return {std::make_unique<RecordDocument<Result>>(std::move(result)), err};
  }

  ActionShape Shape() const override { return ShapeOf<Request, Result>(); }

 private:
  // Both texts are views, not copies: whatever is passed to the constructor must outlive the
  // action, as string literals do.
  std::string_view read_failed_;
  std::string_view read_done_;
};

using CalcSecurityPolicyAction =
    FlatAction<CalcSecurityPoliciesRequest, CalcSecurityPoliciesResult, &CalcSecurityPolicies>;
using ApplySecurityPolicyAction =
    FlatAction<ApplySecurityPoliciesRequest, ApplySecurityPoliciesResult, &ApplySecurityPolicies>;

// The fraction of v below 10^prec as ".ddd" without trailing zeros, and the
// whole part.
std::pair<std::string, std::uint64_t> fraction(std::uint64_t v, int prec) {
  std::string digits;
  // Digits come off the low end, so zeros are skipped until the first other digit and kept from
  // then on. With v = 350250000 and prec = 6, four zeros are dropped, 5 and 2 give ".25", and 350
  // is left as the whole part.
  bool printing = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    printing = printing || digit != '0';
    if (printing) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  return {digits.empty() ? std::string() : "." + digits, v};
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds elapsed) {
  const std::int64_t n = elapsed.count();
  const bool negative = n < 0;
  // Negating in unsigned arithmetic keeps the most negative count valid, whose positive value does
  // not fit in int64_t.
  const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string text;
  // Zero is answered first because the branches below would write it as "0ns".
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      text = std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      const auto [frac, whole] = fraction(u, 3);
      text = std::to_string(whole) + frac + "µs";
    } else {
      const auto [frac, whole] = fraction(u, 6);
      text = std::to_string(whole) + frac + "ms";
    }
  } else {
    const auto [frac, secs] = fraction(u, 9);
    // Only the seconds carry a fraction, and larger units are put in front as needed: 90500000000
    // ns gives ".5" and 90 s, then "30.5s", then "1m30.5s". Minutes stay in the text once there
    // are hours, so 3600 s reads "1h0m0s".
    text = std::to_string(secs % 60) + frac + "s";
    const std::uint64_t mins = secs / 60;
    if (mins > 0) {
      text = std::to_string(mins % 60) + "m" + text;
      if (mins / 60 > 0) text = std::to_string(mins / 60) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace securitygroup

namespace {

// The action table, with the business plugin's own log lines on each lookup.
class BussinessSecurityGroupPlugin final : public Plugin {
 public:
  explicit BussinessSecurityGroupPlugin(std::unique_ptr<Plugin> table) : table_(std::move(table)) {}

  std::pair<const Action*, Error> GetActionByName(std::string_view name) const override {
    LogInfo("BussinessSecurityGroupPlugin GetActionByName: request actionName=%v", name);
    // The table's answer is passed on unchanged, error included; the wrapper only adds log lines.
    auto found = table_->GetActionByName(name);
    if (found.second) LogError("BussinessSecurityGroupPlugin GetActionByName meet error=%v", found.second);
    return found;
  }
  std::vector<std::string> ActionNames() const override { return table_->ActionNames(); }
  std::string_view About(std::string_view name) const override { return table_->About(name); }

 private:
  std::unique_ptr<Plugin> table_;
};

}  // namespace

std::unique_ptr<Plugin> NewBussinessSecurityGroupPlugin() {
  securitygroup::RegisterResourceTypes();
  ActionTable table;
  table.Add("calc-security-policies",
            std::make_unique<securitygroup::CalcSecurityPolicyAction>(
                "CalcSecurityPolicyAction ReadParam UnmarshalJson: failed to unmarsh, err=%v, param=%v",
                "CalcSecurityPolicyAction ReadParam: return=%++v"),
            "Works out the security-group rules that let the source addresses reach the destination addresses, across "
            "REGIONS.");
  table.Add("apply-security-policies",
            std::make_unique<securitygroup::ApplySecurityPolicyAction>(
                "ApplySecurityPolicyAction:unmarshal failed,err=%v,param=%v",
                "ApplySecurityPolicyAction ReadParam: input=%++v"),
            "Puts rules into effect through the addresses' own automation security groups; a failure removes again the "
            "rules placed.");
  return std::make_unique<BussinessSecurityGroupPlugin>(
      NewTablePlugin("Bussiness Security Group plugin,action = %s not found", std::move(table)));
}

}  // namespace skarvel
