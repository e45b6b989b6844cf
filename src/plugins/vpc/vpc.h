// The "vpc" plugin: creates virtual private clouds (reusing one named by id,
// waiting until the cloud lists a new one, and reporting its main route
// table) and deletes them (a VPC already gone counts as deleted). Also the
// builder of VPC API clients that the other network plugins call.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own client.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "cloud/client.h"
#include "core/error.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

struct VpcInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;
  std::string Name;
  std::string CidrBlock;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VpcInput::CallBack),           json::Field("guid", &VpcInput::Guid),
                      json::Field("provider_params", &VpcInput::ProviderParams),
                      json::Field("id", &VpcInput::Id),             json::Field("name", &VpcInput::Name),
                      json::Field("cidr_block", &VpcInput::CidrBlock),
                      json::Field("location", &VpcInput::Location), json::Field("api_secret", &VpcInput::APISecret)};
  }
};

// Key order is the platform's: route_table_id before id.
struct VpcOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string RouteTableId;
  std::string Id;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&VpcOutput::CallBack),
                      json::Embed(&VpcOutput::Res),
                      json::Field("request_id", &VpcOutput::RequestId),
                      json::Field("guid", &VpcOutput::Guid),
                      json::Field("route_table_id", &VpcOutput::RouteTableId),
                      json::Field("id", &VpcOutput::Id)};
  }
};

// A client of the VPC API (vpc, 2017-03-12) for the region and credential.
// Makes no call and checks nothing.
cloud::Client CreateVpcClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

std::unique_ptr<Plugin> NewVpcPlugin();

// The workers, one input each (exposed for tests).
Error createVpc(VpcInput& input, VpcOutput& output);
Error terminateVpc(VpcInput& input, VpcOutput& output);

// Waits until DescribeVpcs lists the VPC: at most count queries, 5 seconds apart.
Error waitVpcCreatedone(const cloud::Client& client, const std::string& vpc_id, int count);

}  // namespace skarvel
