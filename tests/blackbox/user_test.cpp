// The "user" plugin through the real binary against the stand-in's
// access-management API and object storage: sub-users added with their key
// as cipher text, found instead of added, deleted; the bucket grant with the
// other sub-users' grants merged.
#include <gtest/gtest.h>

#include "plugins/utils/password.h"
#include "support/cloud_blackbox.h"
#include "support/cloud_storage.h"

namespace skarvel::testing {
namespace {

constexpr const char* kBucket = "data-1250000000";
constexpr const char* kBucketUrl = "https://data-1250000000.cos.ap-guangzhou.myqcloud.com";
constexpr const char* kSubKey = "subUserSecretKey0000000000000001";

// The grantee id of a sub-user of the stand-in's bucket owner.
std::string Sub(const std::string& uin) { return "qcs::cam::uin/100000000001:uin/" + uin; }
// One grantee as a grant header spells it: Id("100000000021") gives
// id="qcs::cam::uin/100000000001:uin/100000000021". Several are joined with commas.
std::string Id(const std::string& uin) { return "id=\"" + Sub(uin) + "\""; }

class UserBlackBoxTest : public CloudBlackBoxTest {
 protected:
  // The seed here has to stay the one Decipher uses, or the cipher texts cannot be read back.
  static OJson Input(const OJson& fields) { return InputOf({{"user_name", "alice"}, {"seed", "s-1"}}, fields); }

  static CloudAnswer Added(const std::string& password = "") {
    // Uin and Uid are numbers here, while the plugin's output is expected to hold them as the
    // strings "100000000011" and "42".
    OJson fields = {{"Uin", 100000000011ULL}, {"Name", "alice"}, {"Uid", 42},
                    {"SecretId", "AKIDsubuser"}, {"SecretKey", kSubKey}, {"RequestId", "req-add"}};
    // The cloud's answer carries a password only when the case has one, which lets the test check
    // that the output has no password key otherwise.
    if (!password.empty()) fields["Password"] = password;
    return CloudAnswer::Ok(fields);
  }
  static CloudAnswer Found(std::uint64_t uin) { return CloudAnswer::Ok({{"Uin", uin}, {"Name", "alice"}, {"Uid", 7}}); }
  static CloudAnswer NotFound() { return CloudAnswer::Fail("ResourceNotFound.UserNotExist", "user not exist"); }
  static CloudAnswer Users(const std::vector<std::uint64_t>& uins) {
    OJson data = OJson::array();
    // Names are made from the uin, so they never equal "alice"; the expected grants follow from
    // the uins alone.
    for (const auto uin : uins) data.push_back({{"Uin", uin}, {"Name", "u" + std::to_string(uin)}, {"Uid", 1}});
    return CloudAnswer::Ok({{"Data", data}});
  }

  static std::string Decipher(const OJson& out, const std::string& key) {
    // A missing key reads as an empty text and fails the prefix check below, instead of throwing.
    const std::string text = out.value(key, "");
    EXPECT_EQ(text.rfind("{cipher_a}", 0), 0u) << key << ": " << text;
    // Decrypts with the input's guid and seed, "g-1" and "s-1"; the guid is the one the outputs
    // echo.
    auto [plain, err] = AesDePassword("g-1", "s-1", text);
    EXPECT_FALSE(err) << err.text();
    return plain;
  }

  // Refers to the storage attached to the base fixture's cloud_, which is constructed before this
  // member.
  StorageStandIn& storage_ = StorageStandIn::On(cloud_);
};

TEST_F(UserBlackBoxTest, AddMakesASubUserWithItsKeyAsCipherText) {
  struct Case {
    std::string name;
    std::string password;
    std::string body;
  } cases[] = {
      {"without a password", "", R"({"Name":"alice","UseApi":1})"},
      {"with a password", "Pa55word!", R"({"Name":"alice","UseApi":1,"Password":"Pa55word!"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    // The lookup has to report the user as absent, or the plugin stops at the existing one and
    // AddUser is not reached.
    cloud_.Queue("cam", "GetUser", NotFound());
    cloud_.Queue("cam", "AddUser", Added(c.password));
    const OJson out = RunOne("user", "add", Input({{"password", c.password}}));
    EXPECT_EQ(out["errorCode"], "0") << out.dump();
    EXPECT_EQ(out["errorMessage"], "");
    EXPECT_EQ(out["request_id"], "req-add");
    EXPECT_EQ(out["secret_id"], "AKIDsubuser");
    EXPECT_EQ(Decipher(out, "secret_key"), kSubKey);
    // The password key is present only if a password was asked for, not present and empty.
    EXPECT_EQ(out.contains("password"), !c.password.empty());
    if (!c.password.empty()) {
      EXPECT_EQ(Decipher(out, "password"), c.password);
    }
    EXPECT_EQ(out["uid"], "42");
    EXPECT_EQ(out["uin"], "100000000011");
    EXPECT_EQ(cloud_.BodiesOf("cam", "GetUser"), std::vector<std::string>{R"({"Name":"alice"})"});
    // Bodies are compared as text, so key order counts, and an empty password must leave the
    // Password field out altogether.
    EXPECT_EQ(cloud_.BodiesOf("cam", "AddUser"), std::vector<std::string>{c.body});
  }
  const std::string log = service_->ReadLog();
  // Shows that the log was read and holds this plugin's entries; the absence checks below would
  // also pass on an empty log.
  EXPECT_NE(log.find("all users = "), std::string::npos);
  EXPECT_EQ(log.find(kSubKey), std::string::npos);
  EXPECT_EQ(log.find("Pa55word!"), std::string::npos);
  EXPECT_EQ(log.find(CloudStandIn::kSecretKey), std::string::npos);
}

TEST_F(UserBlackBoxTest, AddFindsOrSkipsTheLookup) {
  // An existing sub-user is reported, not added.
  cloud_.Queue("cam", "GetUser", Found(100000000022ULL));
  OJson out = RunOne("user", "add", Input({}));
  // Comparing the dumped text fixes the full set of keys and their order: an existing user yields
  // no secret_key and no request_id. The message is filled although errorCode is "0", and its
  // trailing space is part of it.
  EXPECT_EQ(out.dump(), OJson({{"callbackParameter", "cb"},
                               {"errorCode", "0"},
                               {"errorMessage", "User:alice already created "},
                               {"guid", "g-1"},
                               {"uid", "7"},
                               {"uin", "100000000022"}})
                            .dump());
  EXPECT_TRUE(cloud_.CallsOf("cam", "AddUser").empty());

  // No name: straight to AddUser. A failed lookup also counts as absence;
  // AddUser's own failure is the answer.
  cloud_.Reset();
  // One answer is enough for two inputs, since the input without a name makes no lookup.
  cloud_.Queue("cam", "GetUser", CloudAnswer::Fail("InternalError", "busy"));
  // The answers are used in order: the first input gets the success, the second the refusal.
  cloud_.Queue("cam", "AddUser", {Added(), CloudAnswer::Fail("InvalidParameter.UserNameExist", "taken")});
  // Both inputs travel in one request, which shows that the failure of the second leaves the first
  // one's result intact.
  const OJson reply = Run("user", "add", {Input({{"user_name", ""}}), Input({})});
  EXPECT_EQ(cloud_.CallsOf("cam", "GetUser").size(), 1u);
  EXPECT_EQ(cloud_.BodiesOf("cam", "AddUser"),
            (std::vector<std::string>{R"({"Name":"","UseApi":1})", R"({"Name":"alice","UseApi":1})"}));
  EXPECT_EQ(reply["results"]["outputs"][0]["errorCode"], "0");
  EXPECT_EQ(reply["results"]["outputs"][1]["errorMessage"],
            "[TencentCloudSDKError] Code=InvalidParameter.UserNameExist, Message=taken, RequestId=req-0000-00000002");
  EXPECT_FALSE(reply["results"]["outputs"][1].contains("secret_key"));
}

TEST_F(UserBlackBoxTest, GrantMergesTheOtherSubUsersGrants) {
  // Must equal the Uin that Added() returns, since the new grant is made out to that id.
  const std::string me = "100000000011";  // the added sub-user
  // grants is what the bucket holds before, listed the uins ListUsers returns, and headers the
  // complete set expected in the PUT. Take the unlisted-grantee case: 100000000099 is not listed
  // and is dropped; the sub-user's own old grant is dropped although listed, because it is added
  // anew; 100000000021 stays. That leaves one full-control header with 100000000021 first and the
  // new sub-user last.
  struct Case {
    std::string name;
    std::vector<StorageGrant> grants;
    std::vector<std::uint64_t> listed;
    std::string permission;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"only the owner's grant", {{"FULL_CONTROL", "qcs::cam::uin/100000000001:uin/100000000001"}}, {}, "write",
       {{"x-cos-grant-write", Id(me)}}},
      {"grants of one permission merged, the new one last",
       {{"READ", Sub("100000000021")}, {"WRITE", Sub("100000000022")}, {"READ", Sub("100000000023")}},
       {100000000021ULL, 100000000022ULL, 100000000023ULL},
       "read",
       {{"x-cos-grant-read", Id("100000000021") + "," + Id("100000000023") + "," + Id(me)},
        {"x-cos-grant-write", Id("100000000022")}}},
      {"an unlisted grantee and the sub-user's own old grant dropped",
       {{"READ", Sub("100000000099")}, {"FULL_CONTROL", Sub(me)}, {"FULL_CONTROL", Sub("100000000021")}},
       {100000000021ULL, 100000000011ULL},
       "full_control",
       {{"x-cos-grant-full-control", Id("100000000021") + "," + Id(me)}}},
      {"a uin inside another is not that sub-user",
       {{"READ", Sub("1000000000211")}, {"READ", Sub("10000000002")}},
       {100000000021ULL},
       "write",
       {{"x-cos-grant-write", Id(me)}}},
      {"READ in upper case adds nothing but still rewrites", {{"WRITE", Sub("100000000021")}}, {100000000021ULL},
       "READ", {{"x-cos-grant-write", Id("100000000021")}}},
      {"a grant without a grantee, and a list of grantees",
       {{"READ", ""}, {"READ", Sub("100000000021") + "," + Sub("100000000022")}},
       {100000000021ULL, 100000000022ULL},
       "read",
       {{"x-cos-grant-read", Id("100000000021") + "," + Id("100000000022") + "," + Id(me)}}},
      {"other permissions dropped", {{"WRITE_ACP", Sub("100000000021")}}, {100000000021ULL}, "read",
       {{"x-cos-grant-read", Id(me)}}},
  };
  // Two cases pin exact matching. 1000000000211 contains the listed 100000000021, and 10000000002
  // is the start of it, yet neither equals it, so both grants go. "READ" in upper case is not
  // taken as "read", so no grant is added for the sub-user, but the existing ones are still
  // written back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    storage_.AddBucket(kBucket, {}, c.grants);
    cloud_.Queue("cam", "GetUser", NotFound());
    cloud_.Queue("cam", "AddUser", Added());
    cloud_.Queue("cam", "ListUsers", Users(c.listed));
    const OJson out =
        RunOne("user", "add", Input({{"bucket_url", kBucketUrl}, {"bucket_permission", c.permission}}));
    EXPECT_EQ(out["errorCode"], "0") << out.dump();
    // The users are listed once per input, not once per grant.
    EXPECT_EQ(cloud_.BodiesOf("cam", "ListUsers"), std::vector<std::string>{"{}"});
    ASSERT_EQ(cloud_.CallsOf("cos", "PutBucketAcl").size(), 1u);
    // Comparing whole maps means that an extra grant header fails as well as a missing one; within
    // a value the order of the grantees counts.
    EXPECT_EQ(cloud_.CallsOf("cos", "PutBucketAcl")[0].headers, c.headers);
    EXPECT_EQ(storage_.Bucket(kBucket)->grant_headers, c.headers);
  }
  // The service runs through all the cases, so the log still holds the line about the grantee
  // dropped in an earlier one.
  EXPECT_NE(service_->ReadLog().find("user uin:" + Sub("100000000099") + " this user not exist "), std::string::npos);
}

TEST_F(UserBlackBoxTest, GrantFailures) {
  // With only the owner's grant there is nothing to merge, so the scripted failure alone decides
  // the result.
  const auto owner_only = std::vector<StorageGrant>{{"FULL_CONTROL", Sub("100000000001")}};
  // adds and puts count requests received, failed ones included: a refused PutBucketAcl still
  // counts as one put, while a failure in either read stops the plugin before the put.
  struct Case {
    std::string name;
    OJson fields;
    std::string script;  // ("cos" or "cam") action that fails
    std::string error;   // prefix
    size_t adds, puts;
  } cases[] = {
      {"PUT Bucket acl fails: the sub-user exists but the input fails", {}, "PutBucketAcl",
       "[CosError] Code=InternalError, Message=busy, StatusCode=500", 1, 1},
      {"GET Bucket acl fails", {}, "GetBucketAcl", "get bucket owner id fail,error: [CosError] Code=InternalError", 1,
       0},
      {"the sub-user listing fails: no grant is dropped", {}, "ListUsers",
       "[TencentCloudSDKError] Code=InternalError, Message=busy", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    storage_.AddBucket(kBucket, {}, owner_only);
    cloud_.Queue("cam", "GetUser", NotFound());
    cloud_.Queue("cam", "AddUser", Added());
    if (!c.script.empty()) {
      // ListUsers belongs to the access-management service, the two ACL actions to storage.
      cloud_.Queue(c.script == "ListUsers" ? "cam" : "cos", c.script, CloudAnswer::Fail("InternalError", "busy"));
    }
    // Queued after the failure on purpose: in the ListUsers case the failing answer has to be used
    // first. The other cases get an empty list here.
    cloud_.Queue("cam", "ListUsers", Users({}));
    OJson fields = {{"bucket_url", kBucketUrl}, {"bucket_permission", "read"}};
    // A case written with {} holds a null value, and update() throws when given null.
    if (!c.fields.is_null()) fields.update(c.fields);
    const OJson out = RunOne("user", "add", Input(fields));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    // One add in every row: the grant comes after AddUser, so the sub-user already exists when the
    // grant fails.
    EXPECT_EQ(cloud_.CallsOf("cam", "AddUser").size(), c.adds);
    EXPECT_EQ(cloud_.CallsOf("cos", "PutBucketAcl").size(), c.puts);
  }
  // The existing sub-user is granted too, and a failing grant fails it.
  cloud_.Reset();
  cloud_.Queue("cam", "GetUser", Found(100000000022ULL));
  cloud_.Queue("cam", "ListUsers", Users({}));
  cloud_.Queue("cos", "PutBucketAcl", CloudAnswer::Fail("AccessDenied", "no"));
  const OJson out = RunOne("user", "add", Input({{"bucket_url", kBucketUrl}, {"bucket_permission", "read"}}));
  EXPECT_EQ(out["errorCode"], "1");
  // The output still names the sub-user although the input failed, so the caller can tell which
  // one lacks the grant.
  EXPECT_EQ(out["uin"], "100000000022");
  EXPECT_EQ(out["errorMessage"].get<std::string>().rfind("[CosError] Code=AccessDenied, Message=no, StatusCode=403", 0),
            0u)
      << out.dump();
}

// Only the storage's own bucket address is granted on: any other fails the
// input before the sub-user is made and before any request is signed.
TEST_F(UserBlackBoxTest, BucketUrlOtherThanABucketsFailsBeforeAnyCall) {
  for (const std::string& url : {std::string("http://") + (kBucketUrl + 8), std::string(kBucketUrl) + ":8443",
                                std::string("https://10.0.0.1:8443"), std::string("https://attacker.example"),
                                std::string(kBucketUrl) + ".attacker.example", std::string("ftp://data.example"),
                                std::string(kBucketUrl) + "/x?y"}) {
    SCOPED_TRACE(url);
    cloud_.Reset();
    // Both answers are scripted so that a plugin that went on regardless would find a willing
    // cloud, and its calls would show in the record.
    cloud_.Queue("cam", "GetUser", NotFound());
    cloud_.Queue("cam", "AddUser", Added());
    const OJson out = RunOne("user", "add", Input({{"bucket_url", url}, {"bucket_permission", "read"}}));
    EXPECT_EQ(out["errorCode"], "1");
    EXPECT_EQ(out["errorMessage"], "the bucket_url \"" + url +
                                       "\" is not valid: it must be https://<bucket>-<appid>.cos.<region>.myqcloud.com "
                                       "(port 443 and a trailing \"/\" allowed)");
    EXPECT_TRUE(cloud_.Calls().empty());
  }
  // The bucket's address with its port and a trailing "/" is granted on.
  cloud_.Reset();
  storage_.AddBucket(kBucket, {}, {{"FULL_CONTROL", Sub("100000000001")}});
  cloud_.Queue("cam", "GetUser", NotFound());
  cloud_.Queue("cam", "AddUser", Added());
  cloud_.Queue("cam", "ListUsers", Users({}));
  const OJson out =
      RunOne("user", "add", Input({{"bucket_url", std::string(kBucketUrl) + ":443/"}, {"bucket_permission", "read"}}));
  EXPECT_EQ(out["errorCode"], "0") << out.dump();
  ASSERT_EQ(cloud_.CallsOf("cos", "PutBucketAcl").size(), 1u);
  // The request goes to the bare host: the scheme, ":443" and the trailing "/" of the input are
  // gone.
  EXPECT_EQ(cloud_.CallsOf("cos", "PutBucketAcl")[0].host, std::string(kBucketUrl).substr(8));
}

TEST_F(UserBlackBoxTest, DeleteOnlyWhatIsThere) {
  // deletes is 0 or 1 and also decides whether a request_id is expected. An empty error prefix
  // matches any message, so those rows are decided by code.
  struct Case {
    std::string name;
    CloudAnswer lookup;
    std::string code;
    std::string error;  // prefix
    size_t deletes;
  } cases[] = {
      {"found: deleted", Found(100000000011ULL), "0", "", 1},
      {"ResourceNotFound: already gone", NotFound(), "0", "", 0},
      {"no uin in the answer: absent", CloudAnswer::Ok({{"Name", "alice"}}), "0", "", 0},
      {"wrong credentials: failed, nothing deleted",
       CloudAnswer::Fail("AuthFailure.SignatureFailure", "bad signature"), "1",
       "[TencentCloudSDKError] Code=AuthFailure.SignatureFailure, Message=bad signature", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.Reset();
    cloud_.Queue("cam", "GetUser", c.lookup);
    // Scripted in every case, so when no DeleteUser arrives it is the plugin's decision and not a
    // missing answer.
    cloud_.Queue("cam", "DeleteUser", CloudAnswer::Ok({{"RequestId", "req-del"}}));
    const OJson out = RunOne("user", "delete", Input({}));
    EXPECT_EQ(out["errorCode"], c.code) << out.dump();
    EXPECT_EQ(out["errorMessage"].get<std::string>().rfind(c.error, 0), 0u) << out.dump();
    // The parentheses build a vector of c.deletes copies, so one comparison checks both the number
    // of calls and their body; with 0 it expects no call.
    EXPECT_EQ(cloud_.BodiesOf("cam", "DeleteUser"),
              std::vector<std::string>(c.deletes, R"({"Name":"alice","Force":1})"));
    // Only DeleteUser supplies a request_id here; a user who was already absent gives a success
    // without one.
    EXPECT_EQ(out.contains("request_id"), c.deletes == 1);
    if (c.deletes == 1) {
      EXPECT_EQ(out["request_id"], "req-del");
    }
  }
  // A real wrong credential: the cloud's own refusal, not success.
  cloud_.Reset();
  const OJson out = RunOne("user", "delete", Input({{"provider_params", "Region=ap-guangzhou;SecretID=AKIDx;SecretKey=y"}}));
  EXPECT_EQ(out["errorCode"], "1");
  EXPECT_NE(out["errorMessage"].get<std::string>().find("AuthFailure.SecretIdNotFound"), std::string::npos);
  EXPECT_NE(service_->ReadLog().find("all users = "), std::string::npos);
}

}  // namespace
}  // namespace skarvel::testing
