// The object-storage client against the stand-in's storage: answers that are
// not what a request expects fail cleanly, and redirects are not followed.
#include "cloud/cos_client.h"

#include <gtest/gtest.h>

#include "support/cloud_in_process.h"
#include "support/cloud_storage.h"

namespace skarvel::testing {
namespace {

class CosClientTest : public CloudInProcessTest {
 protected:
  cloud::CosClient Client() const {
    // The address is dereferenced unchecked, which holds because these fixed parts are valid. Name
    // and number join to data-1250000000.
    return cloud::CosClient(*cloud::CosBucketAddress("data", "1250000000", "ap-guangzhou"), CloudStandIn::kSecretId,
                            CloudStandIn::kSecretKey);
  }
  StorageStandIn& storage_ = StorageStandIn::On(cloud_);
};

TEST_F(CosClientTest, GarbledAnswersFailWithoutAValue) {
  struct Case {
    std::string name;
    CloudAnswer answer;
    std::string error;  // prefix
  } cases[] = {
      {"not XML", CloudAnswer::Raw(200, "<html"), "[CosError] Code=ParseXmlError, "},
      {"another document", CloudAnswer::Raw(200, "<Error><Code>x</Code></Error>"), "[CosError] Code=ParseXmlError, "},
      {"a redirect is not followed", CloudAnswer::Raw(301, ""),
       "[CosError] Code=HttpStatusCodeError, Message=GET https://data-1250000000.cos.ap-guangzhou.myqcloud.com/: "
       "HTTP status 301, StatusCode=301"},
      {"an error without XML", CloudAnswer::Raw(503, "busy"), "[CosError] Code=HttpStatusCodeError, "},
      {"no answer", CloudAnswer::Drop(), "[CosError] Code=NetworkError, "},
  };
  // The bucket exists and has a key, so a failure below comes from the queued answer and not from
  // a missing bucket.
  storage_.AddBucket("data-1250000000", {"a"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Queue("cos", "GetBucket", c.answer);
    const auto keys = Client().GetBucket(1000);
    ASSERT_FALSE(keys.ok());
    EXPECT_FALSE(keys.has_value());
    // Only the start is compared, because the text after it depends on the parser or the
    // transport.
    EXPECT_EQ(keys.error().text().rfind(c.error, 0), 0u) << keys.error().text();
    // A queued answer serves one request, so the second call needs it queued again.
    cloud_.Queue("cos", "GetBucketAcl", c.answer);
    EXPECT_FALSE(Client().GetBucketAcl().ok());
  }
  // Keys are escaped in the request's XML and the model reads them back.
  storage_.AddBucket("data-1250000000", {"<&>\"'.txt"});
  // False means no error. "a" is named too, so the bucket must end empty.
  ASSERT_FALSE(Client().DeleteObjects({"<&>\"'.txt", "a"}));
  EXPECT_TRUE(storage_.Bucket("data-1250000000")->objects.empty());
}

// A given address is used with the account's credential: only the storage's
// own bucket host names pass, as the bucket plugin answers them.
TEST_F(CosClientTest, AddressChecks) {
  const std::string host = "b-1250000000.cos.ap-guangzhou.myqcloud.com";
  struct Case {
    std::string url;
    std::string host;  // empty: refused
  } cases[] = {
      {"https://" + host, host},
      {"https://" + host + "/", host},
      {"https://" + host + ":443", host},
      {"https://" + host + ":443/", host},
      {"https://a.b-c-125.cos.ap-guangzhou.myqcloud.com", "a.b-c-125.cos.ap-guangzhou.myqcloud.com"},
      // Other schemes, ports, hosts.
      {"http://" + host, ""},
      {"HTTPS://" + host, ""},
      {"https://" + host + ":8443", ""},
      {"https://" + host + ":", ""},
      {"https://" + host + ":443:443", ""},
      {"https://10.0.0.1:8443", ""},
      {"https://10.0.0.1", ""},
      {"https://attacker.example", ""},
      {"https://" + host + ".attacker.example", ""},
      {"https://attacker.example/" + host, ""},
      {"https://user@" + host, ""},
      {"https://attacker.example?." + host, ""},
      // Not a bucket's host: each part of the form missing or wrong.
      {"https://b.cos.ap-guangzhou.myqcloud.com", ""},
      {"https://b-12x.cos.ap-guangzhou.myqcloud.com", ""},
      {"https://-125.cos.ap-guangzhou.myqcloud.com", ""},
      {"https://a..b-125.cos.ap-guangzhou.myqcloud.com", ""},
      {"https://b-125.cvm.ap-guangzhou.myqcloud.com", ""},
      {"https://b-125.cos..myqcloud.com", ""},
      {"https://b-125.ap-guangzhou.myqcloud.com", ""},
      {"https://myqcloud.com", ""},
      {"https://" + host + "/x", ""},
      {"https://" + host + "//", ""},
      {"file:///etc/passwd", ""},
      {"https://", ""},
      {"https://" + host + "\r\nX: y", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto address = cloud::ParseCosBucketUrl(c.url);
    EXPECT_EQ(address.ok() ? address->host : "", c.host);
    if (!address.ok()) {
      EXPECT_EQ(address.error().text().rfind("the bucket_url \"", 0), 0u) << address.error().text();
      EXPECT_NE(address.error().text().find("https://<bucket>-<appid>.cos.<region>.myqcloud.com"), std::string::npos);
    }
  }
  // What the bucket plugin answers is accepted again as it is.
  const auto built = cloud::CosBucketAddress("data", "1250000000", "ap-shanghai");
  ASSERT_TRUE(built.ok());
  const auto parsed = cloud::ParseCosBucketUrl(built->Url());
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->Url(), built->Url());
  EXPECT_FALSE(cloud::CosBucketAddress("data", "125", "ap-guangzhou/evil").ok());
  EXPECT_FALSE(cloud::CosBucketAddress("data?x", "125", "ap-guangzhou").ok());
  EXPECT_EQ(cloud::CosBucketAddress("a.b-c", "125", "ap-guangzhou")->Url(), "https://a.b-c-125.cos.ap-guangzhou.myqcloud.com");
}

}  // namespace
}  // namespace skarvel::testing
