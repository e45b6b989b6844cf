// From an input's credentials to a client: the three joining rules, what a
// malformed parameters text does, and that the client signs with the
// parameters' credential.
#include "plugins/common/cloud_access.h"

#include <gtest/gtest.h>

#include "cloud/api/vpc_vpc.h"
#include "support/cloud_stand_in.h"

namespace skarvel {
namespace {

using testing::CloudAnswer;
using testing::CloudStandIn;

struct CredentialInput {
  std::string ProviderParams, Location, APISecret;
};

TEST(ClientForInput, JoiningRulesAndMalformedTexts) {
  struct Case {
    std::string name;
    CredentialInput in;
    // Example: under kOverride, Location "Region=loc" and APISecret "SecretID=i;SecretKey=k" join
    // with ";" and replace "Region=pp", so the region becomes "loc". With an empty APISecret
    // nothing is replaced and "pp" stays.
    Joining joining;
    Malformed malformed;
    std::string want_params_text;  // the input's provider parameters afterwards
    std::string want_region;
    std::string want_error;  // "" for a client
  } cases[] = {
      {"override: both set replace", {"Region=pp", "Region=loc", "SecretID=i;SecretKey=k"}, Joining::kOverride,
       Malformed::kIgnored, "Region=loc;SecretID=i;SecretKey=k", "loc", ""},
      {"override: one missing keeps them", {"Region=pp", "Region=loc", ""}, Joining::kOverride, Malformed::kIgnored,
       "Region=pp", "pp", ""},
      {"fallback: given parameters win", {"Region=pp", "Region=loc", "SecretID=i"}, Joining::kFallback,
       Malformed::kIgnored, "Region=pp", "pp", ""},
      {"fallback: empty parameters are joined", {"", "Region=loc", "SecretID=i"}, Joining::kFallback,
       Malformed::kIgnored, "Region=loc;SecretID=i", "loc", ""},
      {"none: as given", {"Region=pp", "Region=loc", "SecretID=i"}, Joining::kNone, Malformed::kIgnored, "Region=pp",
       "pp", ""},
      {"malformed ignored: the pairs before the bad part", {"Region=r;junk;SecretID=i", "", ""}, Joining::kNone,
       Malformed::kIgnored, "Region=r;junk;SecretID=i", "r", ""},
      {"malformed fails", {"Region=r;junk", "", ""}, Joining::kNone, Malformed::kFails, "Region=r;junk", "",
       "GetMapFromProviderParams meet illegal format param=junk"},
      {"malformed fails after joining", {"", "Region=r", "junk"}, Joining::kFallback, Malformed::kFails,
       "Region=r;junk", "", "GetMapFromProviderParams meet illegal format param=junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ClientForInput writes the joined text back into its input, so each const case needs its own
    // copy.
    CredentialInput input = c.in;
    const ErrorOr<CloudAccess> access = ClientForInput(cloud::kVpc, input, c.joining, c.malformed);
    // Checked before the error branch because joining changes the input even when parsing then
    // fails.
    EXPECT_EQ(input.ProviderParams, c.want_params_text);
    if (!c.want_error.empty()) {
      EXPECT_FALSE(access.ok());
      EXPECT_EQ(access.error().text(), c.want_error);
      // A failed result holds no client or parameters, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(access.ok()) << access.error().text();
    EXPECT_EQ(access->client.region(), c.want_region);
    EXPECT_EQ(access->client.service().service, "vpc");
    EXPECT_EQ(ParamOf(access->params, "Region"), c.want_region);
    // Parsing stops at the bad part: "Region=r;junk;SecretID=i" still gives region "r", but "junk"
    // never becomes a key.
    EXPECT_FALSE(access->params.contains("junk"));
  }
}

TEST(ClientForParams, SignsWithTheParametersCredential) {
  CloudStandIn cloud;
  testing::ScopedCloudTransport transport(cloud);
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok());

  const ErrorOr<CloudAccess> access =
      ClientForParams(cloud::kVpc, CloudStandIn::ProviderParams("ap-shanghai"), Malformed::kFails);
  ASSERT_TRUE(access.ok());
  cloud::vpc::DescribeVpcsResponse answer;
  // Call returns an error that tests true on failure, so false means success.
  EXPECT_FALSE(access->client.Call("DescribeVpcs", cloud::vpc::DescribeVpcsRequest{}, answer));
  ASSERT_EQ(cloud.Calls().size(), 1u);
  EXPECT_EQ(cloud.Calls()[0].rejected, "");
  EXPECT_EQ(cloud.Calls()[0].secret_id, CloudStandIn::kSecretId);
  EXPECT_EQ(cloud.Calls()[0].region, "ap-shanghai");
}

}  // namespace
}  // namespace skarvel
