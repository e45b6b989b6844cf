#include "plugins/user/user.h"

#include "cloud/api/cam_user.h"
#include "cloud/cos_client.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/bucket/bucket.h"
#include "plugins/common/cloud_access.h"
#include "plugins/utils/password.h"

namespace skarvel {
namespace {

using namespace cloud::cam;

// A number the answer left out (0) stays an empty text.
std::string decimalOrEmpty(std::uint64_t n) { return n == 0 ? std::string() : std::to_string(n); }

// Override joining; a malformed parameters text is not reported: the pairs
// before the bad part are used and the first cloud call fails instead.
ErrorOr<Credentials> credentialsForInput(UserInput& input) {
  return CredentialsForInput(input, Joining::kOverride, Malformed::kIgnored);
}

// A secret of the answer as password cipher text of the input's guid and seed.
ErrorOr<std::string> encipher(const UserInput& input, const std::string& secret) {
  if (secret.empty()) return std::string();
  return UserPasswordCipherText(input.Guid, input.Seed, secret);
}

Error fillAddedUser(const UserInput& input, const AddUserResponse& added, UserOutput& output) {
  ErrorOr<std::string> secret_key = encipher(input, added.SecretKey);
  if (!secret_key.ok()) return secret_key.error();
  // The cloud may echo the console password: it leaves as cipher text too.
  ErrorOr<std::string> password = encipher(input, added.Password);
  if (!password.ok()) return password.error();
  output.SecretId = added.SecretId;
  output.SecretKey = std::move(*secret_key);
  output.Password = std::move(*password);
  output.Uid = decimalOrEmpty(added.Uid);
  output.Uin = decimalOrEmpty(added.Uin);
  output.RequestId = added.RequestId;
  return {};
}

Error createOrFindUser(const cloud::Client& client, const UserInput& input, UserOutput& output) {
  // A failed lookup counts as absence here: AddUser then fails by itself
  // when the name is taken.
  const ErrorOr<std::optional<UserObj>> found = isExistUser(client, input.UserName);
  if (found.ok() && *found) {
    output.Uin = (*found)->Uin;
    output.Uid = (*found)->Uid;
    output.Res.Message = Format("User:%s already created ", input.UserName);
    return {};
  }
  AddUserRequest request{.Name = input.UserName, .UseApi = 1};
  if (!input.Password.empty()) request.Password = input.Password;
  AddUserResponse added;
  if (Error err = client.Call("AddUser", request, added)) return err;
  return fillAddedUser(input, added, output);
}

}  // namespace

cloud::Client createUserClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return cloud::Client(cloud::kCam, region, secret_id, secret_key);
}

ErrorOr<std::optional<UserObj>> isExistUser(const cloud::Client& client, const std::string& user_name) {
  if (user_name.empty()) return std::optional<UserObj>();
  GetUserResponse answer;
  if (Error err = client.Call("GetUser", GetUserRequest{.Name = user_name}, answer)) {
    if (cloud::IsNotFound(err)) return std::optional<UserObj>();
    return err;
  }
  if (answer.Uin == 0) return std::optional<UserObj>();
  return std::optional<UserObj>(UserObj{answer.Name, std::to_string(answer.Uin), decimalOrEmpty(answer.Uid)});
}

ErrorOr<std::vector<UserObj>> ListSubUsers(const cloud::Client& client) {
  ListUsersResponse answer;
  if (Error err = client.Call("ListUsers", ListUsersRequest{}, answer)) {
    LogError("query sub users error: %v ", err);
    return err;
  }
  std::vector<UserObj> users;
  users.reserve(answer.Data.size());
  for (const SubUser& user : answer.Data) {
    users.push_back(UserObj{user.Name, decimalOrEmpty(user.Uin), decimalOrEmpty(user.Uid)});
  }
  return users;
}

Error addUser(UserInput& input, UserOutput& output) {
  const ErrorOr<Credentials> credentials = credentialsForInput(input);
  if (!credentials.ok()) return credentials.error();
  // A bucket address that cannot be used fails the input before the
  // sub-user is made, not after.
  if (!input.BucketUrl.empty()) {
    if (const auto address = cloud::ParseCosBucketUrl(input.BucketUrl); !address.ok()) return address.error();
  }
  const cloud::Client client =
      createUserClient(credentials->region, credentials->secret_id, credentials->secret_key);
  if (Error err = createOrFindUser(client, input, output)) return err;
  if (input.BucketUrl.empty()) return {};
  return SetBucketAcl(credentials->region, credentials->secret_id, credentials->secret_key, input.BucketUrl,
                      output.Uin, input.BucketPermission);
}

Error deleteUser(UserInput& input, UserOutput& output) {
  const ErrorOr<Credentials> credentials = credentialsForInput(input);
  if (!credentials.ok()) return credentials.error();
  const cloud::Client client =
      createUserClient(credentials->region, credentials->secret_id, credentials->secret_key);
  // Only a "ResourceNotFound" answer means the sub-user is gone; any other
  // failed lookup (wrong credentials) fails the input.
  const ErrorOr<std::optional<UserObj>> found = isExistUser(client, input.UserName);
  if (!found.ok()) return found.error();
  if (!*found) return {};
  DeleteUserResponse deleted;
  if (Error err = client.Call("DeleteUser", DeleteUserRequest{.Name = input.UserName, .Force = 1}, deleted)) {
    return err;
  }
  output.RequestId = deleted.RequestId;
  return {};
}

std::unique_ptr<Plugin> NewUserPlugin() {
  ActionTable table;
  table.Add("add", MakeFrameAction(addUser, "all users = %v are created"),
            "Adds a sub-user with API access, its secret key answered as password cipher text; can grant it a bucket.");
  table.Add("delete", MakeFrameAction(deleteUser, "all users = %v are deleted"), "Deletes a sub-user.");
  return NewTablePlugin("User plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
