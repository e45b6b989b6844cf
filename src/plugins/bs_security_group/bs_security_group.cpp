#include "plugins/bs_security_group/bs_security_group.h"

#include <cstdint>
#include <string>
#include <utility>

#include "logging/logger.h"
#include "plugins/common/frame.h"

namespace skarvel {
namespace securitygroup {
namespace {

// The request document of an action; a document of another type counts as
// a request with every field empty.
template <class Request>
Request requestOf(const Document& document) {
  const auto* doc = dynamic_cast<const RecordDocument<Request>*>(&document);
  return doc ? doc->value : Request{};
}

class CalcSecurityPolicyAction final : public Action {
 public:
  ActionResult ReadParam(const Body* body) const override {
    ActionResult read = ReadDocument<CalcSecurityPoliciesRequest>(body);
    if (read.err) {
      LogError("CalcSecurityPolicyAction ReadParam UnmarshalJson: failed to unmarsh, err=%v, param=%v", read.err,
               body ? body->Describe() : std::string("<nil>"));
    } else {
      LogInfo("CalcSecurityPolicyAction ReadParam: return=%++v", read.document->LogSafe());
    }
    return read;
  }

  ActionResult Do(const Document& document) const override {
    auto [result, err] = CalcSecurityPolicies(requestOf<CalcSecurityPoliciesRequest>(document));
    return {std::make_unique<RecordDocument<CalcSecurityPoliciesResult>>(std::move(result)), err};
  }
};

class ApplySecurityPolicyAction final : public Action {
 public:
  ActionResult ReadParam(const Body* body) const override {
    ActionResult read = ReadDocument<ApplySecurityPoliciesRequest>(body);
    if (read.err) {
      LogError("ApplySecurityPolicyAction:unmarshal failed,err=%v,param=%v", read.err,
               body ? body->Describe() : std::string("<nil>"));
    } else {
      LogInfo("ApplySecurityPolicyAction ReadParam: input=%++v", read.document->LogSafe());
    }
    return read;
  }

  ActionResult Do(const Document& document) const override {
    auto [result, err] = ApplySecurityPolicies(requestOf<ApplySecurityPoliciesRequest>(document));
    return {std::make_unique<RecordDocument<ApplySecurityPoliciesResult>>(std::move(result)), err};
  }
};

// The fraction of v below 10^prec as ".ddd" without trailing zeros, and the
// whole part.
std::pair<std::string, std::uint64_t> fraction(std::uint64_t v, int prec) {
  std::string digits;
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
  const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string text;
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

std::unique_ptr<Plugin> NewBussinessSecurityGroupPlugin() {
  securitygroup::RegisterResourceTypes();
  ActionTable table;
  table.emplace("calc-security-policies", std::make_unique<securitygroup::CalcSecurityPolicyAction>());
  table.emplace("apply-security-policies", std::make_unique<securitygroup::ApplySecurityPolicyAction>());
  return NewTablePlugin("Bussiness Security Group plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
