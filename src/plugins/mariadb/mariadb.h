// The "mariadb" plugin: buys a MariaDB instance of the cloud's mariadb
// service, waits until its order delivers it, initialises it with a character
// set and a table-name case setting, makes one account with a fixed set of
// privileges on all databases, and hands back the address, port, account name
// and the account's password as password cipher text. Its one action,
// "create", never reuses an instance: an "id" that exists fails the input.
// Nothing bought is undone when a later step fails; the output then names the
// instance bought, so that the platform can find it.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own client. The waits sleep the
// request's own thread through the cloud layer's one wait seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct MariadbInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Seed;
  std::string ProviderParams;
  std::string UserName;
  std::string Location;
  std::string APISecret;
  std::string Id;
  std::string Zones;  // "zone-a,zone-b"
  std::string NodeCount;
  std::string MemorySize;
  std::string StorageSize;
  std::string VpcId;
  std::string SubnetId;
  std::string ChargePeriod;
  std::string DbVersion;
  std::string Password;  // plain or password cipher text; empty: a random one
  std::string CharacterSet;
  std::string LowerCaseTableNames;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MariadbInput::CallBack),
                      json::Field("guid", &MariadbInput::Guid),
                      json::Field("seed", &MariadbInput::Seed),
                      json::Field("provider_params", &MariadbInput::ProviderParams),
                      json::Field("user_name", &MariadbInput::UserName),
                      json::Field("location", &MariadbInput::Location),
                      json::Field("api_secret", &MariadbInput::APISecret),
                      json::Field("id", &MariadbInput::Id),
                      json::Field("zones", &MariadbInput::Zones),
                      json::Field("node_count", &MariadbInput::NodeCount),
                      json::Field("memory_size", &MariadbInput::MemorySize),
                      json::Field("storage_size", &MariadbInput::StorageSize),
                      json::Field("vpc_id", &MariadbInput::VpcId),
                      json::Field("subnet_id", &MariadbInput::SubnetId),
                      json::Field("charge_period", &MariadbInput::ChargePeriod),
                      json::Field("db_version", &MariadbInput::DbVersion),
                      json::Field("password", &MariadbInput::Password),
                      json::Field("character_set", &MariadbInput::CharacterSet),
                      json::Field("lower_case_table_names", &MariadbInput::LowerCaseTableNames)};
  }
};

struct MariadbOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  std::string PrivateIp;
  std::string Port;
  std::string UserName;
  std::string Password;  // always password cipher text
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MariadbOutput::CallBack),
                      json::Embed(&MariadbOutput::Res),
                      json::Field("request_id", &MariadbOutput::RequestId),
                      json::Field("guid", &MariadbOutput::Guid),
                      json::Field("id", &MariadbOutput::Id),
                      json::Field("private_ip", &MariadbOutput::PrivateIp),
                      json::Field("private_port", &MariadbOutput::Port),
                      json::Field("user_name", &MariadbOutput::UserName),
                      json::Field("password", &MariadbOutput::Password)};
  }
};

// Where a running (or created) instance serves.
struct MariadbAddress {
  std::string Vip;
  std::int64_t Vport = 0;
};

// The one instance id that the order named deal_name delivered; polls every
// 10 s, up to 180 queries.
ErrorOr<std::string> getInstanceIdByDealName(const cloud::Client& client, const std::string& deal_name);

// Polls the instance every 10 s, up to 360 queries, until its Status is
// status; gives its address then.
ErrorOr<MariadbAddress> waitMariadbToDesireStatus(const cloud::Client& client, const std::string& id,
                                                  std::int64_t status);

// Polls the flow every 10 s, up to 90 queries, until it is done or failed.
Error waitFlowSuccess(const cloud::Client& client, std::int64_t flow_id);

// The worker of "create", for one input record.
Error createAndInitMariadb(MariadbInput& input, MariadbOutput& output);

std::unique_ptr<Plugin> NewMariadbPlugin();

}  // namespace skarvel
