// The "bucket" plugin through the real binary against the stand-in's object
// storage: create with its canned access, delete with and without forcing,
// the checks of the bucket's address, and the storage's refusals.
#include <gtest/gtest.h>

#include "support/cloud_blackbox.h"
#include "support/cloud_storage.h"

namespace skarvel::testing {
namespace {

constexpr const char* kBucket = "data-1250000000";
constexpr const char* kUrl = "https://data-1250000000.cos.ap-guangzhou.myqcloud.com";

class BucketBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // Entries in fields override the defaults, which is how a case puts in an empty or malformed
  // bucket_name or account_app_id.
  static OJson Input(const OJson& fields) {
    return InputOf({{"bucket_name", "data"}, {"account_app_id", "1250000000"}}, fields);
  }

  // Numbering from 10000 keeps every key five digits long for the sizes used here, so text order
  // equals creation order: 1500 objects run from obj/10000 to obj/11499. The checks on which keys
  // remain depend on this.
  static std::vector<std::string> Objects(int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("obj/" + std::to_string(10000 + i));
    return keys;
  }

  // Initialised from the base class's cloud_, which is constructed first, and used across every
  // cloud_.Reset().
  StorageStandIn& storage_ = StorageStandIn::On(cloud_);
};

TEST_F(BucketBlackBoxTest, CreateSetsTheCannedAccess) {
  // The public answers vary in letter case and length ("TRUE", "y", "Yes"); "1", an empty string
  // and null all fall to private.
  struct Case {
    OJson is_public;
    std::string acl;
  } cases[] = {{"TRUE", "public-read"}, {"y", "public-read"}, {"Yes", "public-read"},
               {"1", "private"},        {"", "private"},      {nullptr, "private"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.is_public.dump());
    cloud_.Reset();
    const OJson out = RunOne("bucket", "create", Input({{"is_public", c.is_public}}));
    // Comparing dumped text pins the exact set of fields and their types, so errorCode must be the
    // string "0", not a number.
    EXPECT_EQ(out.dump(), OJson({{"callbackParameter", "cb"},
                                 {"errorCode", "0"},
                                 {"errorMessage", ""},
                                 {"guid", "g-1"},
                                 {"bucket_name", "data"},
                                 {"bucket_url", kUrl}})
                              .dump());
    const auto calls = cloud_.CallsOf("cos", "PutBucket");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].host, "data-1250000000.cos.ap-guangzhou.myqcloud.com");
    EXPECT_EQ(calls[0].secret_id, CloudStandIn::kSecretId);
    EXPECT_EQ(calls[0].rejected, "");
    // Asserted first because the next line dereferences the result, which is empty when no such
    // bucket exists.
    ASSERT_TRUE(storage_.Bucket(kBucket));
    EXPECT_EQ(storage_.Bucket(kBucket)->canned_acl, c.acl);
    // A second create of the same name is the storage's refusal; nothing is reused.
    const OJson again = RunOne("bucket", "create", Input({{"is_public", c.is_public}}));
    // Here and below, rfind(prefix, 0) == 0 means "starts with", leaving the rest of the storage's
    // message unchecked.
    EXPECT_EQ(again["errorCode"], "1");
    EXPECT_EQ(again["errorMessage"].get<std::string>().rfind("create bucket:data error ---> [CosError] "
                                                             "Code=BucketAlreadyExists, ",
                                                             0),
              0u)
        << again.dump();
    EXPECT_FALSE(again.contains("bucket_url"));
    // Frees the name for the next case's create. No forcing is needed, as the bucket holds no
    // objects.
    Run("bucket", "delete", {Input({})});
  }
  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find(std::string("create bucket:data success,url:") + kUrl), std::string::npos);
  EXPECT_NE(log.find("all buckets = "), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(BucketBlackBoxTest, DeleteForcedOrNot) {
  struct Case {
    std::string name;
    OJson force;
    int objects;
    // Forcing always costs one listing, but a delete call is sent only if that listing found
    // objects.
    size_t listings, deletes;  // GET Bucket and DELETE Multiple Objects calls
    std::string error;         // prefix; empty: deleted
    size_t left;               // objects left when the bucket stays
  } cases[] = {
      {"forced, empty: no objects deleted", "yes", 0, 1, 0, "", 0},
      {"forced, 3 objects", "TRUE", 3, 1, 1, "", 0},
      {"forced, 1500 objects: one page deleted, then refused", "y", 1500, 1, 1,
       "delete bucket:data error ---> [CosError] Code=BucketNotEmpty, ", 500},
      {"not forced, empty", "no", 0, 0, 0, "", 0},
      {"not forced, with objects", "", 2, 0, 0, "delete bucket:data error ---> [CosError] Code=BucketNotEmpty, ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    storage_.AddBucket(kBucket, Objects(c.objects));
    const OJson out = RunOne("bucket", "delete", Input({{"force_delete", c.force}}));
    EXPECT_EQ(out["errorCode"], c.error.empty() ? "0" : "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    EXPECT_FALSE(out.contains("bucket_url"));
    EXPECT_EQ(cloud_.CallsOf("cos", "GetBucket").size(), c.listings);
    EXPECT_EQ(cloud_.CallsOf("cos", "DeleteObjects").size(), c.deletes);
    // The bucket's own deletion is tried once even when objects remain; the storage's refusal then
    // becomes the record's error.
    EXPECT_EQ(cloud_.CallsOf("cos", "DeleteBucket").size(), 1u);
    for (const auto& call : cloud_.Calls()) EXPECT_EQ(call.rejected, "") << call.action;
    const auto left = storage_.Bucket(kBucket);
    EXPECT_EQ(left.has_value(), !c.error.empty());
    if (left && c.left > 0) {
      EXPECT_EQ(left->objects.size(), c.left);
      // The lowest keys go first: with 1500 objects and 500 left, the first survivor is 10000 +
      // 1500 - 500, obj/11000.
      EXPECT_EQ(*left->objects.begin(), "obj/" + std::to_string(10000 + c.objects - c.left));
    }
    // Clears the bucket that a refused case leaves behind; at most 500 objects remain, which one
    // page covers. It follows the call counts so as not to alter them, and its reply is ignored
    // because the bucket may already be gone.
    Run("bucket", "delete", {Input({{"force_delete", "y"}})});
  }
  const std::string log = service_->ReadLog();
  // The logged index starts at 0, so 999 is the last entry of a 1000-object page; the absence of
  // 1000 shows that no second page was read.
  EXPECT_NE(log.find("contents 999: obj/10999"), std::string::npos);
  EXPECT_EQ(log.find("contents 1000: "), std::string::npos);
  EXPECT_NE(log.find("all buckets = "), std::string::npos);
}

TEST_F(BucketBlackBoxTest, StorageFailuresAtEachStepOfAForcedDelete) {
  struct Case {
    std::string action;
    std::string error;
  } cases[] = {
      {"GetBucket", "force delete bucket:data fail, get bucket objects error ---> [CosError] Code=InternalError, "
                    "Message=busy, StatusCode=500, RequestId=req-"},
      {"DeleteObjects", "force delete bucket:data fail, delete objects error ---> [CosError] Code=InternalError, "},
      {"DeleteBucket", "delete bucket:data error ---> [CosError] Code=InternalError, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    cloud_.Reset();
    // One object is enough to make the forced delete go through all three steps; with none,
    // DeleteObjects would not be called and its queued failure never met.
    storage_.AddBucket(kBucket, Objects(1));
    cloud_.Queue("cos", c.action, CloudAnswer::Fail("InternalError", "busy"));
    const OJson reply = Run("bucket", "delete", {Input({{"force_delete", "y"}})});
    EXPECT_EQ(reply["resultCode"], "1");
    EXPECT_EQ(reply["resultMessage"].get<std::string>().rfind(c.error, 0), 0u) << reply.dump();
  }
}

TEST_F(BucketBlackBoxTest, AddressPartsAndCredentialsAreChecked) {
  // Appended or passed separately where a case replaces provider_params but still needs valid
  // credentials, so that only the region is at fault.
  const std::string secret = CloudStandIn::ApiSecret();
  struct Case {
    std::string name;
    OJson fields;
    std::string error;  // prefix
  } cases[] = {
      {"a bucket name with a slash", {{"bucket_name", "data/../x"}},
       R"(the bucket name "data/../x" is not valid: it may hold only letters, digits, "-" and ".")"},
      {"an app id with a colon", {{"account_app_id", "1250000000:443"}}, R"(the app id "1250000000:443" is not)"},
      {"a region with a line break", {{"provider_params", "Region=ap-guangzhou\nx;" + secret}},
       R"(the region "ap-guangzhou\nx" is not)"},
      {"no region", {{"provider_params", secret}}, R"(the region "" is not valid)"},
      {"an empty bucket name", {{"bucket_name", ""}}, R"(the bucket name "" is not valid)"},
      {"an unknown secret id", {{"provider_params", "Region=ap-guangzhou;SecretID=AKIDnobody;SecretKey=x"}},
       "create bucket:data error ---> [CosError] Code=InvalidAccessKeyId, "},
      {"a wrong secret key",
       {{"provider_params", std::string("Region=ap-guangzhou;SecretID=") + CloudStandIn::kSecretId + ";SecretKey=x"}},
       "create bucket:data error ---> [CosError] Code=SignatureDoesNotMatch, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    const OJson out = RunOne("bucket", "create", Input(c.fields));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    EXPECT_EQ(out["errorMessage"].get<std::string>().find(CloudStandIn::kSecretKey), std::string::npos);
  }
  // Must come before the create below, which succeeds under this same bucket name in another
  // region.
  EXPECT_FALSE(storage_.Bucket(kBucket));
  // location and api_secret replace the provider parameters.
  const OJson joined = RunOne("bucket", "create",
                              Input({{"provider_params", "Region=ap-nowhere"},
                                     {"location", "Region=ap-shanghai"},
                                     {"api_secret", secret}}));
  EXPECT_EQ(joined["bucket_url"], "https://data-1250000000.cos.ap-shanghai.myqcloud.com") << joined.dump();
}

TEST_F(BucketBlackBoxTest, UnknownActionIsNamed) {
  // The action's name is refused even with an empty inputs list, so no record is needed to reach
  // the error.
  const HttpReply reply = service_->Call("bucket", "rename", R"({"inputs":[]})");
  EXPECT_NE(reply.body.find("Bucket plugin,action = rename not found"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace skarvel::testing
