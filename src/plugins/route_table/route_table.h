// The "route-table" plugin: creates route tables of a VPC (reusing one named
// by id), deletes them (a table already gone counts as deleted; a table that
// subnets still use is kept), and makes a subnet use a route table. Its
// create and terminate workers and the association also serve the "subnet"
// plugin's compound actions.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input and every exported operation builds its own client.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "core/error.h"
#include "core/error_or.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct RouteTableInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;  // create: a table to reuse; terminate: the table to delete
  std::string Name;
  std::string VpcId;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&RouteTableInput::CallBack),
                      json::Field("guid", &RouteTableInput::Guid),
                      json::Field("provider_params", &RouteTableInput::ProviderParams),
                      json::Field("id", &RouteTableInput::Id),
                      json::Field("name", &RouteTableInput::Name),
                      json::Field("vpc_id", &RouteTableInput::VpcId),
                      json::Field("location", &RouteTableInput::Location),
                      json::Field("api_secret", &RouteTableInput::APISecret)};
  }
};

struct RouteTableOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&RouteTableOutput::CallBack), json::Embed(&RouteTableOutput::Res),
                      json::Field("request_id", &RouteTableOutput::RequestId),
                      json::Field("guid", &RouteTableOutput::Guid), json::Field("id", &RouteTableOutput::Id)};
  }
};

struct AssociateRouteTableInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string SubnetId;
  std::string RouteTableId;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&AssociateRouteTableInput::CallBack),
                      json::Field("guid", &AssociateRouteTableInput::Guid),
                      json::Field("provider_params", &AssociateRouteTableInput::ProviderParams),
                      json::Field("subnet_id", &AssociateRouteTableInput::SubnetId),
                      json::Field("route_table_id", &AssociateRouteTableInput::RouteTableId),
                      json::Field("location", &AssociateRouteTableInput::Location),
                      json::Field("api_secret", &AssociateRouteTableInput::APISecret)};
  }
};

// request_id is never filled, so never written; the key stays part of the record.
struct AssociateRouteTableOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&AssociateRouteTableOutput::CallBack), json::Embed(&AssociateRouteTableOutput::Res),
                      json::Field("request_id", &AssociateRouteTableOutput::RequestId),
                      json::Field("guid", &AssociateRouteTableOutput::Guid)};
  }
};

std::unique_ptr<Plugin> NewRouteTablePlugin();

// The workers, one input each.
Error createRouteTable(RouteTableInput& input, RouteTableOutput& output);
Error terminateRouteTable(RouteTableInput& input, RouteTableOutput& output);

// Whether a create made the resource or reused the one that the input's id
// named and the cloud already had.
enum class Made { kCreated, kReused };

// createRouteTable that also tells whether the table was made or reused.
ErrorOr<Made> createOrReuseRouteTable(RouteTableInput& input, RouteTableOutput& output);

// The VPC API client of a route-table, route or subnet input: override
// joining on the record given (the worker's copy); a malformed parameters
// text is not reported: the pairs before the bad part are used and the first
// cloud call fails instead.
template <class Input>
ErrorOr<CloudAccess> RouteClientForInput(Input& input) {
  return ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored);
}

// Makes the subnet use the route table. The provider parameters are used as
// given (no joining); the cloud's error is returned unchanged.
Error associateSubnetWithRouteTable(const std::string& provider_params, const std::string& subnet_id,
                                    const std::string& route_table_id);

}  // namespace skarvel
