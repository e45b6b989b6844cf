// The "bucket" plugin: creates and deletes buckets of the object storage
// (a forced delete first removes one listing page of objects), and grants a
// sub-user access to a bucket for the "user" plugin (SetBucketAcl). No
// lookup before a create and no waits: the storage acts at once.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own clients.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "cloud/cos_client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct BucketInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string BucketName;
  std::string ProviderParams;
  std::string Location;
  std::string APISecret;
  std::string AccountAppId;
  std::string IsPublic;
  std::string ForceDelete;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&BucketInput::CallBack),
                      json::Field("guid", &BucketInput::Guid),
                      json::Field("bucket_name", &BucketInput::BucketName),
                      json::Field("provider_params", &BucketInput::ProviderParams),
                      json::Field("location", &BucketInput::Location),
                      json::Field("api_secret", &BucketInput::APISecret),
                      json::Field("account_app_id", &BucketInput::AccountAppId),
                      json::Field("is_public", &BucketInput::IsPublic),
                      json::Field("force_delete", &BucketInput::ForceDelete)};
  }
};

struct BucketOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;  // never set: the storage's answers are not read for it
  std::string Guid;
  std::string BucketName;
  std::string BucketUrl;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&BucketOutput::CallBack),
                      json::Embed(&BucketOutput::Res),
                      json::Field("request_id", &BucketOutput::RequestId),
                      json::Field("guid", &BucketOutput::Guid),
                      json::Field("bucket_name", &BucketOutput::BucketName),
                      json::Field("bucket_url", &BucketOutput::BucketUrl)};
  }
};

std::unique_ptr<Plugin> NewBucketPlugin();

// A storage client for the bucket: at bucket_url when it is given, else at
// the address built from bucket name, app id and region. Each part of the
// address is checked (cos_client.h); nothing is called.
ErrorOr<cloud::CosClient> getCosClient(std::string_view bucket_name, std::string_view app_id, std::string_view region,
                                       const std::string& secret_id, const std::string& secret_key,
                                       std::string_view bucket_url);

// Grants the sub-user sub_user_uin the permission ("read", "write" or
// "full_control"; any other adds no grant) on the bucket at bucket_url,
// keeping the grants of the account's other listed sub-users, merged per
// permission. Replaces the bucket's whole access control list.
Error SetBucketAcl(const std::string& region, const std::string& secret_id, const std::string& secret_key,
                   std::string_view bucket_url, const std::string& sub_user_uin, const std::string& permission);

// The workers, one input each (exposed for tests).
Error createBucket(BucketInput& input, BucketOutput& output);
Error deleteBucket(BucketInput& input, BucketOutput& output);

}  // namespace skarvel
