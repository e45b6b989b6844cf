// The "subnet" plugin: creates subnets of a VPC (reusing one named by id) and
// deletes them (a subnet already gone counts as deleted); and, through the
// "route-table" plugin's workers, creates a subnet with a route table of its
// own (rolled back on failure) and deletes both.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input and every step builds its own client.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "core/error.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct SubnetInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;  // create: a subnet to reuse; terminate: the subnet to delete
  std::string Name;
  std::string CidrBlock;
  std::string VpcId;
  std::string RouteTableId;  // with route table: a table to reuse, or the table to delete
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SubnetInput::CallBack),
                      json::Field("guid", &SubnetInput::Guid),
                      json::Field("provider_params", &SubnetInput::ProviderParams),
                      json::Field("id", &SubnetInput::Id),
                      json::Field("name", &SubnetInput::Name),
                      json::Field("cidr_block", &SubnetInput::CidrBlock),
                      json::Field("vpc_id", &SubnetInput::VpcId),
                      json::Field("route_table_id", &SubnetInput::RouteTableId),
                      json::Field("location", &SubnetInput::Location),
                      json::Field("api_secret", &SubnetInput::APISecret)};
  }
};

struct SubnetOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  std::string RouteTableId;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SubnetOutput::CallBack),          json::Embed(&SubnetOutput::Res),
                      json::Field("request_id", &SubnetOutput::RequestId),
                      json::Field("guid", &SubnetOutput::Guid),      json::Field("id", &SubnetOutput::Id),
                      json::Field("route_table_id", &SubnetOutput::RouteTableId)};
  }
};

std::unique_ptr<Plugin> NewSubnetPlugin();

// The workers, one input each.
Error createSubnet(SubnetInput& input, SubnetOutput& output);
Error terminateSubnet(SubnetInput& input, SubnetOutput& output);
Error createSubnetWithRouteTable(SubnetInput& input, SubnetOutput& output);

// Deletes the subnet, then the route table (also when the subnet's deletion
// failed); the subnet's error first, else the route table's.
Error destroySubnetWithRouteTable(const std::string& provider_params, const std::string& subnet_id,
                                  const std::string& route_table_id);

}  // namespace skarvel
