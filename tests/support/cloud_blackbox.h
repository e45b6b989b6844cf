// A fixture for black-box tests of a plugin: the real binary started against
// the cloud stand-in (waits scaled down), a call that posts {"inputs": [...]}
// and parses the envelope; what the cloud received is read from cloud_
// (BodiesOf, ParamsOf).
// One test thread at a time; the stand-in itself is thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/cloud_stand_in.h"
#include "support/legacy_stand_in.h"
#include "support/service_process.h"

namespace skarvel::testing {

inline constexpr const char* kLegacyRequestId = "legacy qcloud API doesn't support returnning request id";

class CloudBlackBoxTest : public ::testing::Test {
 protected:
  CloudBlackBoxTest() {
    ServiceProcess::Options options;
    options.env = cloud_.Env();
    service_ = std::make_unique<ServiceProcess>(options);
  }

  // Posts {"inputs": inputs} to the plugin's action and gives the envelope.
  OJson Run(const std::string& plugin, const std::string& action, const std::vector<OJson>& inputs) const {
    OJson doc = OJson::object();
    doc["inputs"] = inputs;
    const HttpReply reply = service_->Call(plugin, action, doc.dump());
    EXPECT_EQ(reply.status, 200);
    return OJson::parse(reply.body, nullptr, false);
  }

  // The one output of a request with one input.
  OJson RunOne(const std::string& plugin, const std::string& action, const OJson& input) const {
    const OJson reply = Run(plugin, action, {input});
    const OJson outputs = reply.is_object() && reply["results"].is_object() ? reply["results"].value("outputs", OJson())
                                                                            : OJson();
    EXPECT_EQ(outputs.size(), 1u) << reply.dump();
    return outputs.size() == 1 ? outputs[0] : OJson();
  }

  // The own parameters of the legacy VPC API calls of one action, each as
  // compact JSON sorted by name: {"natId":"nat-1","vpcId":"vpc-1"}.
  std::vector<std::string> LegacyParamsOf(const std::string& action) const {
    std::vector<std::string> params;
    for (const auto& p : cloud_.ParamsOf(kLegacyVpc, action)) params.push_back(p.dump());
    return params;
  }

  // Posts the inputs as one request and expects output i to fail with
  // errors[i] and to carry no "id", the request to fail with the last error,
  // and no cloud call at all: for the checks that come before any call.
  void ExpectFailUnsent(const std::string& plugin, const std::string& action, const std::vector<OJson>& inputs,
                        const std::vector<std::string>& errors) const {
    OJson reply = Run(plugin, action, inputs);
    OJson& outputs = reply["results"]["outputs"];
    ASSERT_EQ(outputs.size(), errors.size()) << reply.dump();
    for (size_t i = 0; i < errors.size(); ++i) {
      SCOPED_TRACE(inputs[i].dump());
      EXPECT_EQ(outputs[i]["errorCode"], "1");
      EXPECT_EQ(outputs[i]["errorMessage"], errors[i]);
      EXPECT_FALSE(outputs[i].contains("id"));
    }
    if (!errors.empty()) {
      EXPECT_EQ(reply["resultMessage"], errors.back());
    }
    EXPECT_TRUE(cloud_.Calls().empty());
  }

  // An input record: "callbackParameter" "cb", "guid" "g-1" and the
  // stand-in's provider parameters, then the plugin's defaults, then fields,
  // which win ({} reads as null and changes nothing).
  static OJson InputOf(const OJson& defaults, const OJson& fields) {
    OJson input = {{"callbackParameter", "cb"}, {"guid", "g-1"}, {"provider_params", CloudStandIn::ProviderParams()}};
    input.update(defaults);
    if (!fields.is_null()) input.update(fields);
    return input;
  }

  // Declared first: it outlives the service's connections to it.
  CloudStandIn cloud_;
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace skarvel::testing
