// The "route-policy" plugin: adds one route to a route table (after asking
// the cloud whether its destination conflicts with the table's routes, and
// reusing a route named by id) and removes one (a route already gone counts
// as removed). The cloud names a route by a number; the platform sees it as
// decimal text in "id".
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input, and its conflict query, builds its own client.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "core/error.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct CreateRoutePolicyInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Id;  // a route to reuse, in decimal
  std::string ProviderParams;
  std::string RouteTableId;
  std::string DestinationCidr;
  std::string GatewayType;  // one of the gateway types, in any letter case
  std::string GatewayId;
  std::string Description;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&CreateRoutePolicyInput::CallBack),
                      json::Field("guid", &CreateRoutePolicyInput::Guid),
                      json::Field("id", &CreateRoutePolicyInput::Id),
                      json::Field("provider_params", &CreateRoutePolicyInput::ProviderParams),
                      json::Field("route_table_id", &CreateRoutePolicyInput::RouteTableId),
                      json::Field("dest_cidr", &CreateRoutePolicyInput::DestinationCidr),
                      json::Field("gateway_type", &CreateRoutePolicyInput::GatewayType),
                      json::Field("gateway_id", &CreateRoutePolicyInput::GatewayId),
                      json::Field("desc", &CreateRoutePolicyInput::Description),
                      json::Field("location", &CreateRoutePolicyInput::Location),
                      json::Field("api_secret", &CreateRoutePolicyInput::APISecret)};
  }
};

struct CreateRoutePolicyOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;  // the route, in decimal
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&CreateRoutePolicyOutput::CallBack), json::Embed(&CreateRoutePolicyOutput::Res),
                      json::Field("request_id", &CreateRoutePolicyOutput::RequestId),
                      json::Field("guid", &CreateRoutePolicyOutput::Guid),
                      json::Field("id", &CreateRoutePolicyOutput::Id)};
  }
};

struct DeleteRoutePolicyInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Id;  // the route to remove, in decimal
  std::string ProviderParams;
  std::string RouteTableId;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&DeleteRoutePolicyInput::CallBack),
                      json::Field("guid", &DeleteRoutePolicyInput::Guid),
                      json::Field("id", &DeleteRoutePolicyInput::Id),
                      json::Field("provider_params", &DeleteRoutePolicyInput::ProviderParams),
                      json::Field("route_table_id", &DeleteRoutePolicyInput::RouteTableId),
                      json::Field("location", &DeleteRoutePolicyInput::Location),
                      json::Field("api_secret", &DeleteRoutePolicyInput::APISecret)};
  }
};

struct DeleteRoutePolicyOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&DeleteRoutePolicyOutput::CallBack), json::Embed(&DeleteRoutePolicyOutput::Res),
                      json::Field("request_id", &DeleteRoutePolicyOutput::RequestId),
                      json::Field("guid", &DeleteRoutePolicyOutput::Guid)};
  }
};

std::unique_ptr<Plugin> NewRoutePolicyPlugin();

}  // namespace skarvel
