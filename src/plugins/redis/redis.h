// The "redis" plugin: buys managed Redis instances (one per input, reusing
// one named by an "id" the cloud lists) in the zone that the provider
// parameters name, translated into the cloud's numeric zone id through the
// cvm service; after the purchase it waits for the instance's status or for
// the order's, whichever the purchase answered. Delete destroys an instance
// by the call of its billing mode, then cleans it up; one the cloud no longer
// lists counts as deleted. Nothing bought is undone when a later step fails;
// the output then names the deal and, once known, the instance.
//
// Stateless: the billing-mode table and the action table are made once at
// start-up and only read afterwards; every input builds its own clients. The
// waits sleep the request's own thread through the cloud layer's wait seam.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "cloud/api/redis_instance.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct RedisInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string InstanceName;
  std::string ProviderParams;  // also "AvailableZone", the zone's name
  std::string TypeID;
  std::string MemSize;
  std::uint64_t GoodsNum = 0;  // read, never used: one instance is bought
  std::string Period;          // read for "PREPAID" only
  std::string Password;        // plain or password cipher text
  std::string BillingMode;     // "PREPAID" or "POSTPAID_BY_HOUR"
  std::string VpcID;
  std::string SubnetID;
  std::string SecurityGroupIds;  // a list text: "sg-1,sg-2" or "[sg-1,sg-2]"
  std::string ID;
  std::string Location;
  std::string APISecret;
  std::string Seed;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&RedisInput::CallBack),
                      json::Field("guid", &RedisInput::Guid),
                      json::Field("instance_name", &RedisInput::InstanceName),
                      json::Field("provider_params", &RedisInput::ProviderParams),
                      json::Field("type_id", &RedisInput::TypeID),
                      json::Field("mem_size", &RedisInput::MemSize),
                      json::Field("goods_num", &RedisInput::GoodsNum),
                      json::Field("period", &RedisInput::Period),
                      json::Field("password", &RedisInput::Password),
                      json::Field("billing_mode", &RedisInput::BillingMode),
                      json::Field("vpc_id", &RedisInput::VpcID),
                      json::Field("subnet_id", &RedisInput::SubnetID),
                      json::Field("security_group_ids", &RedisInput::SecurityGroupIds),
                      json::Field("id", &RedisInput::ID),
                      json::Field("location", &RedisInput::Location),
                      json::Field("api_secret", &RedisInput::APISecret),
                      json::Field("seed", &RedisInput::Seed)};
  }
};

struct RedisOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string InstanceName;
  std::string DealID;
  std::int64_t TaskID = 0;  // never set, so never written
  std::string ID;
  std::string Vip;
  std::string Port;
  std::string Password;  // password cipher text
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&RedisOutput::CallBack),
                      json::Embed(&RedisOutput::Res),
                      json::Field("request_id", &RedisOutput::RequestId),
                      json::Field("guid", &RedisOutput::Guid),
                      json::Field("instance_name", &RedisOutput::InstanceName),
                      json::Field("deal_id", &RedisOutput::DealID),
                      json::Field("task_id", &RedisOutput::TaskID),
                      json::Field("id", &RedisOutput::ID),
                      json::Field("vip", &RedisOutput::Vip),
                      json::Field("port", &RedisOutput::Port),
                      json::Field("password", &RedisOutput::Password)};
  }
};

struct RedisDeleteInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ID;
  std::string ProviderParams;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&RedisDeleteInput::CallBack), json::Field("guid", &RedisDeleteInput::Guid),
                      json::Field("id", &RedisDeleteInput::ID),
                      json::Field("provider_params", &RedisDeleteInput::ProviderParams),
                      json::Field("location", &RedisDeleteInput::Location),
                      json::Field("api_secret", &RedisDeleteInput::APISecret)};
  }
};

struct RedisDeleteOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string RequestId;
  std::string ID;  // always the input's
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&RedisDeleteOutput::CallBack), json::Embed(&RedisDeleteOutput::Res),
                      json::Field("guid", &RedisDeleteOutput::Guid),
                      json::Field("request_id", &RedisDeleteOutput::RequestId),
                      json::Field("id", &RedisDeleteOutput::ID)};
  }
};

// "billing_mode" to the cloud's BillingMode: "POSTPAID_BY_HOUR" 0,
// "PREPAID" 1; a text not in it counts as 0. Made at start-up.
const std::map<std::string, std::int64_t, std::less<>>& RedisBillingModes();

// Zone name to numeric zone id, of the zones the cvm service lists as
// "AVAILABLE" in the region.
ErrorOr<std::map<std::string, std::uint64_t>> GetAvaliableZoneInfo(const std::string& region,
                                                                   const std::string& secret_id,
                                                                   const std::string& secret_key);

// The instance named id: found, absent, or failed (also when the cloud lists
// more than one).
ErrorOr<std::optional<cloud::redis::Instance>> queryRedisInstancesInfo(const cloud::Client& client,
                                                                       const std::string& id);

// The ids of the instances that the deal bought, joined by ","; sleeps 2 s,
// then polls every 10 s, up to 20 queries.
ErrorOr<std::string> waitForRedisInstancesCreationToFinish(const cloud::Client& client, const std::string& deal_id);

// Polls the instance every 5 s, up to 20 queries, until its Status is 2.
Error waitRedisRunning(const cloud::Client& client, const std::string& id);

Error createRedis(RedisInput& input, RedisOutput& output);
Error deleteRedis(RedisDeleteInput& input, RedisDeleteOutput& output);

std::unique_ptr<Plugin> NewRedisPlugin();

}  // namespace skarvel
