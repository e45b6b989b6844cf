// The "user" plugin: adds sub-users of the cloud account with API access
// (handing their secret key back only as password cipher text) and deletes
// them, through the access-management API (cam, 2019-01-16); "add" can also
// grant the sub-user access to a bucket (SetBucketAcl of the bucket plugin).
// Also the sub-user listing that the bucket grants use.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct UserInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string UserName;
  std::string Password;
  std::string ProviderParams;
  std::string Location;
  std::string APISecret;
  std::string BucketUrl;
  std::string BucketPermission;
  std::string Seed;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&UserInput::CallBack),
                      json::Field("guid", &UserInput::Guid),
                      json::Field("user_name", &UserInput::UserName),
                      json::Field("password", &UserInput::Password),
                      json::Field("provider_params", &UserInput::ProviderParams),
                      json::Field("location", &UserInput::Location),
                      json::Field("api_secret", &UserInput::APISecret),
                      json::Field("bucket_url", &UserInput::BucketUrl),
                      json::Field("bucket_permission", &UserInput::BucketPermission),
                      json::Field("seed", &UserInput::Seed)};
  }
};

// "secret_key" and "password" are password cipher text, never clear text.
struct UserOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string SecretId;
  std::string SecretKey;
  std::string Password;
  std::string Uid;
  std::string Uin;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&UserOutput::CallBack),
                      json::Embed(&UserOutput::Res),
                      json::Field("request_id", &UserOutput::RequestId),
                      json::Field("guid", &UserOutput::Guid),
                      json::Field("secret_id", &UserOutput::SecretId),
                      json::Field("secret_key", &UserOutput::SecretKey),
                      json::Field("password", &UserOutput::Password),
                      json::Field("uid", &UserOutput::Uid),
                      json::Field("uin", &UserOutput::Uin)};
  }
};

// One sub-user of a listing; uin and uid as decimal text.
struct UserObj {
  std::string UserName;
  std::string Uin;
  std::string Uid;
  static constexpr auto Fields() {
    return std::tuple{json::Field("user_name", &UserObj::UserName), json::Field("uin", &UserObj::Uin),
                      json::Field("uid", &UserObj::Uid)};
  }
};

std::unique_ptr<Plugin> NewUserPlugin();

// A client of the access-management API (cam, 2019-01-16). Makes no call.
cloud::Client createUserClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

// The sub-user of that name: found (its uin and uid), absent (an empty name,
// asked nothing; a "ResourceNotFound" answer; an answer without a uin), or
// the lookup's error.
ErrorOr<std::optional<UserObj>> isExistUser(const cloud::Client& client, const std::string& user_name);

// Every sub-user of the account; a failure is logged and returned.
ErrorOr<std::vector<UserObj>> ListSubUsers(const cloud::Client& client);

// The workers, one input each (exposed for tests).
Error addUser(UserInput& input, UserOutput& output);
Error deleteUser(UserInput& input, UserOutput& output);

}  // namespace skarvel
