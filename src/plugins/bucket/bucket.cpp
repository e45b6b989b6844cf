#include "plugins/bucket/bucket.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/user/user.h"

namespace skarvel {
namespace {

// One listing page: a forced delete removes at most this many objects.
constexpr int kMaxListedObjects = 1000;

// "y", "yes" and "true", in any case.
bool isYes(std::string_view text) { return EqualFold(text, "y") || EqualFold(text, "yes") || EqualFold(text, "true"); }

// Override joining; a malformed parameters text is not reported: the pairs
// before the bad part are used and the first storage call fails instead.
ErrorOr<cloud::CosClient> clientForInput(BucketInput& input) {
  const ErrorOr<Credentials> credentials = CredentialsForInput(input, Joining::kOverride, Malformed::kIgnored);
  if (!credentials.ok()) return credentials.error();
  return getCosClient(input.BucketName, input.AccountAppId, credentials->region, credentials->secret_id,
                      credentials->secret_key, "");
}

// The sub-user uin that a grantee id names: what follows its last "uin/"
// ("qcs::cam::uin/<owner>:uin/<sub-user>"); empty when it names none.
std::string_view granteeUin(std::string_view id) {
  const size_t at = id.rfind("uin/");
  return at == std::string_view::npos ? std::string_view() : id.substr(at + 4);
}

// The owner's uin: the owner id after its last "/", the whole id without one.
std::string ownerUin(const std::string& owner_id) {
  const size_t slash = owner_id.rfind('/');
  return slash == std::string::npos ? owner_id : owner_id.substr(slash + 1);
}

// Adds grant to a header's comma-separated list, once.
void addGrant(std::string& list, const std::string& grant) {
  for (const std::string_view present : SplitText(list, ',')) {
    if (present == grant) return;
  }
  list += list.empty() ? grant : "," + grant;
}

// The lists of the three permissions that PUT Bucket acl sends, by their
// names in lower case.
std::string* listOf(cloud::CosGrantHeaders& headers, std::string_view permission) {
  if (permission == "read") return &headers.read;
  if (permission == "write") return &headers.write;
  if (permission == "full_control") return &headers.full_control;
  return nullptr;
}

// The grants of the bucket's other sub-users, merged per permission; grants
// of the new sub-user itself, and of anyone not listed, are left out.
cloud::CosGrantHeaders keptGrants(const cloud::CosAcl& acl, const std::vector<UserObj>& users,
                                  const std::string& sub_user_uin) {
  cloud::CosGrantHeaders kept;
  for (const cloud::CosGrant& grant : acl.grants) {
    LogInfo("access control ---> permission:%s id:%s type:%s ", grant.permission, grant.grantee_id,
            grant.grantee_type);
    std::string* list = listOf(kept, ToLowerAscii(grant.permission));
    for (const std::string_view piece : SplitText(grant.grantee_id, ',')) {
      const std::string_view uin = granteeUin(piece);
      if (uin == sub_user_uin) continue;
      const bool listed = !uin.empty() && std::any_of(users.begin(), users.end(), [&](const UserObj& user) {
        return user.Uin == uin;
      });
      if (!listed) {
        LogInfo("user uin:%s this user not exist ", piece);
        continue;
      }
      if (list != nullptr) addGrant(*list, Format("id=\"%s\"", piece));
    }
  }
  return kept;
}

}  // namespace

ErrorOr<cloud::CosClient> getCosClient(std::string_view bucket_name, std::string_view app_id, std::string_view region,
                                       const std::string& secret_id, const std::string& secret_key,
                                       std::string_view bucket_url) {
  ErrorOr<cloud::CosAddress> address =
      bucket_url.empty() ? cloud::CosBucketAddress(bucket_name, app_id, region) : cloud::ParseCosBucketUrl(bucket_url);
  if (!address.ok()) return address.error();
  return cloud::CosClient(std::move(*address), secret_id, secret_key);
}

Error SetBucketAcl(const std::string& region, const std::string& secret_id, const std::string& secret_key,
                   std::string_view bucket_url, const std::string& sub_user_uin, const std::string& permission) {
  // An empty uin would match no grant and name no one: the bucket's grants
  // would be rewritten for nothing.
  if (sub_user_uin.empty()) return Error::Fail("set bucket acl fail: the sub user's uin is empty");
  ErrorOr<cloud::CosClient> client = getCosClient("", "", region, secret_id, secret_key, bucket_url);
  if (!client.ok()) return client.error();

  const ErrorOr<cloud::CosAcl> acl = client->GetBucketAcl();
  if (!acl.ok()) return Errorf("get bucket owner id fail,error: %v ", acl.error());
  // A grant cannot be made in the owner's name without the owner.
  const std::string owner = ownerUin(acl->owner_id);
  if (owner.empty()) return Errorf("get bucket owner id fail,error: %v ", "the access control list names no owner");

  cloud::CosGrantHeaders grants;
  if (!acl->grants.empty()) {
    // Without the listing the other sub-users' grants would be dropped by
    // the rewrite below: a failed listing fails the grant instead.
    const ErrorOr<std::vector<UserObj>> users = ListSubUsers(createUserClient(region, secret_id, secret_key));
    if (!users.ok()) return users.error();
    grants = keptGrants(*acl, *users, sub_user_uin);
  }

  const std::string grant = Format("id=\"qcs::cam::uin/%s:uin/%s\"", owner, sub_user_uin);
  if (std::string* list = listOf(grants, permission)) addGrant(*list, grant);
  LogInfo("--------> read:%s  write:%s  full_control:%s", grants.read, grants.write, grants.full_control);

  if (Error err = client->PutBucketAcl(grants)) {
    LogError("set bucket acl with grant:%s error %v ", grant, err);
    return err;
  }
  return {};
}

Error createBucket(BucketInput& input, BucketOutput& output) {
  output.BucketName = input.BucketName;
  ErrorOr<cloud::CosClient> client = clientForInput(input);
  if (!client.ok()) return client.error();

  const std::string_view acl = isYes(input.IsPublic) ? "public-read" : "private";
  if (Error err = client->PutBucket(acl)) return Errorf("create bucket:%s error ---> %v", input.BucketName, err);
  const std::string url = client->address().Url();
  LogInfo("create bucket:%s success,url:%s \n", input.BucketName, url);
  output.BucketUrl = url;
  return {};
}

Error deleteBucket(BucketInput& input, BucketOutput& output) {
  output.BucketName = input.BucketName;
  ErrorOr<cloud::CosClient> client = clientForInput(input);
  if (!client.ok()) return client.error();

  if (isYes(input.ForceDelete)) {
    const ErrorOr<std::vector<std::string>> keys = client->GetBucket(kMaxListedObjects);
    if (!keys.ok()) {
      return Errorf("force delete bucket:%s fail, get bucket objects error ---> %v ", input.BucketName, keys.error());
    }
    if (!keys->empty()) {
      for (size_t i = 0; i < keys->size(); ++i) LogInfo("contents %d: %s \n", i, (*keys)[i]);
      if (Error err = client->DeleteObjects(*keys)) {
        return Errorf("force delete bucket:%s fail, delete objects error ---> %v ", input.BucketName, err);
      }
    }
  }
  if (Error err = client->DeleteBucket()) return Errorf("delete bucket:%s error ---> %v ", input.BucketName, err);
  return {};
}

std::unique_ptr<Plugin> NewBucketPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createBucket, "all buckets = %v are created"),
            "Creates an object-storage bucket.");
  table.Add("delete", MakeFrameAction(deleteBucket, "all buckets = %v are delete"),
            "Deletes a bucket; a forced delete first removes one listing page of its objects.");
  return NewTablePlugin("Bucket plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
