// The two signers against the cloud's published worked examples.
#include "cloud/signer.h"

#include "cloud/digest.h"

#include <gtest/gtest.h>

namespace skarvel::cloud {
namespace {

// The exact bytes of the published example body (the escapes are part of it).
constexpr std::string_view kExampleBody =
    R"({"Limit": 1, "Filters": [{"Values": ["\u672a\u547d\u540d"], "Name": "instance-name"}]})";

Tc3Request Example() {
  return Tc3Request{"cvm", "cvm.tencentcloudapi.com", "application/json; charset=utf-8", kExampleBody, 1551113065};
}

// Published HMAC vectors (RFC 2202, RFC 4231) and the empty key, taken in
// an order where each call follows one with another key and another digest:
// no call may keep anything of the one before.
TEST(Digests, HmacVectors) {
  struct Case {
    DigestKind kind;
    std::string key, data, hex;
  };
  const Case cases[] = {
      {DigestKind::kSha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {DigestKind::kSha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {DigestKind::kSha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {DigestKind::kMd5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {DigestKind::kSha256, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {DigestKind::kSha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexOf(Hmac(c.kind, c.key, c.data)), c.hex) << c.key << " / " << c.data;
}

TEST(Tc3Signer, PublishedWorkedExample) {
  EXPECT_EQ(Tc3Signature("Gu5t9xGARNpq86cd98joQYCN3EXAMPLE", Example()),
            "72e494ea809ad7a8c8f7a4507b9bddcbaa8e581f516e8da2f66e2c5a96525168");
  EXPECT_EQ(Tc3Authorization("AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE", "Gu5t9xGARNpq86cd98joQYCN3EXAMPLE", Example()),
            "TC3-HMAC-SHA256 Credential=AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE/2019-02-25/cvm/tc3_request, "
            "SignedHeaders=content-type;host, "
            "Signature=72e494ea809ad7a8c8f7a4507b9bddcbaa8e581f516e8da2f66e2c5a96525168");
}

TEST(Tc3Signer, EveryCoveredPartChangesTheSignature) {
  const std::string key = "Gu5t9xGARNpq86cd98joQYCN3EXAMPLE";
  const std::string base = Tc3Signature(key, Example());
  Tc3Request r = Example();
  r.payload = R"({"Limit": 2})";
  EXPECT_NE(Tc3Signature(key, r), base);
  r = Example();
  r.service = "vpc";
  EXPECT_NE(Tc3Signature(key, r), base);
  r = Example();
  r.host = "vpc.tencentcloudapi.com";
  EXPECT_NE(Tc3Signature(key, r), base);
  r = Example();
  r.timestamp += 1;
  EXPECT_NE(Tc3Signature(key, r), base);
  EXPECT_NE(Tc3Signature(key + "x", Example()), base);
  // Header values are compared in their canonical (lower-case) form.
  r = Example();
  r.content_type = "Application/JSON; charset=UTF-8";
  EXPECT_EQ(Tc3Signature(key, r), base);
}

TEST(Tc3Signer, DateIsUtc) {
  EXPECT_EQ(Tc3Date(1551113065), "2019-02-25");
  EXPECT_EQ(Tc3Date(1551139199), "2019-02-25");
  EXPECT_EQ(Tc3Date(1551139200), "2019-02-26");
}

// The published example of the legacy API: its parameters, the text to sign
// they give, and the signature of that text.
TEST(LegacySigner, PublishedExample) {
  const LegacyParams params = {
      {"Action", "DescribeInstances"}, {"InstanceIds.0", "ins-09dx96dg"},
      {"Nonce", "11886"},              {"Region", "ap-guangzhou"},
      {"SecretId", "AKIDz8krbsJ5yKBZQpn74WFkmLPx3gnPhESA"},
      {"SignatureMethod", "HmacSHA256"}, {"Timestamp", "1465185768"},
  };
  const std::string text = LegacyTextToSign("GET", "cvm.api.qcloud.com", "/v2/index.php", params);
  EXPECT_EQ(text,
            "GETcvm.api.qcloud.com/v2/index.php?Action=DescribeInstances&InstanceIds.0=ins-09dx96dg&Nonce=11886&"
            "Region=ap-guangzhou&SecretId=AKIDz8krbsJ5yKBZQpn74WFkmLPx3gnPhESA&SignatureMethod=HmacSHA256&"
            "Timestamp=1465185768");
  EXPECT_EQ(LegacySignature("Gu5t9xGARNpq86cd98joQYCN3Cozk1qA", text), "0EEm/HtGRr/VJXTAD9tYMth1Bzm3lLHz5RCDv1GdM8s=");
}

// Empty values and an earlier signature are not signed; values are signed raw.
TEST(LegacySigner, TextToSignSkipsEmptyValuesAndTheSignature) {
  const LegacyParams params = {{"Region", ""}, {"Signature", "old"}, {"natName", "a b&c=d"}, {"Action", "X"}};
  EXPECT_EQ(LegacyTextToSign("GET", "vpc.api.qcloud.com", "/v2/index.php", params),
            "GETvpc.api.qcloud.com/v2/index.php?Action=X&natName=a b&c=d");
  EXPECT_EQ(LegacyTextToSign("GET", "h", "/p", {}), "GETh/p?");
}

}  // namespace
}  // namespace skarvel::cloud
