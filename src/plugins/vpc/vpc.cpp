#include "plugins/vpc/vpc.h"

#include <chrono>

#include "cloud/api/vpc_vpc.h"
#include "cloud/wait.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cidr.h"
#include "plugins/common/helpers.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;

constexpr int kVpcCreateQueries = 30;
constexpr std::chrono::seconds kVpcCreateInterval{5};

struct VpcLookup {
  VpcOutput info;  // the found VPC's id
  bool found = false;
  Error err;
};

// The client from the input's provider parameters, after override joining.
// A malformed parameters text is not reported: the pairs before the bad part
// are used and the first cloud call fails instead.
std::pair<cloud::Client, Error> clientForInput(VpcInput& input) {
  OverrideJoinProviderParams(input);
  const auto [params, ignored] = GetMapFromProviderParams(input.ProviderParams);
  return BuildClient(CreateVpcClient, params);
}

Error vpcCreateCheckParam(const VpcInput& input) {
  if (input.Name.empty()) return Error::Fail("vpcCreateAtion input name is empty");
  if (!IsCidrBlock(input.CidrBlock)) return Errorf("vpcCreateAtion invalid vpcCidr[%s]", input.CidrBlock);
  return {};
}

// A failed call is a failure, never taken as absence.
VpcLookup queryVpcsInfo(const cloud::Client& client, const VpcInput& input) {
  VpcLookup lookup;
  DescribeVpcsResponse answer;
  if (Error err = client.Call("DescribeVpcs", DescribeVpcsRequest{.VpcIds = {input.Id}}, answer)) {
    lookup.err = err;
    return lookup;
  }
  if (answer.VpcSet.empty()) {
    LogInfo("vpc[%v] not found", input.Id);
    return lookup;
  }
  if (answer.VpcSet.size() > 1) {
    lookup.err = Errorf("query vpcs id=%s info find more than 1", input.Id);
    LogError("%v", lookup.err);
    return lookup;
  }
  lookup.info.Id = answer.VpcSet.front().VpcId;
  lookup.found = true;
  return lookup;
}

// The VPC's main route table, or else the first one listed.
std::pair<std::string, Error> describeRouteTablesByVpc(const cloud::Client& client, const std::string& vpc_id) {
  DescribeRouteTablesResponse answer;
  const DescribeRouteTablesRequest request{.Filters = {cloud::Filter{.Name = "vpc-id", .Values = {vpc_id}}}};
  if (Error err = client.Call("DescribeRouteTables", request, answer)) return {"", err};
  if (answer.RouteTableSet.empty()) return {"", Error::Fail("route tables number of new vpc is empty")};
  for (const RouteTable& table : answer.RouteTableSet) {
    if (table.Main) {
      if (!table.RouteTableId.empty()) return {table.RouteTableId, {}};
      break;
    }
  }
  return {answer.RouteTableSet.front().RouteTableId, {}};
}

const ActionTable& vpcActions() {
  static const ActionTable* table = [] {
    auto* t = new ActionTable();  // filled once, read without a lock afterwards
    t->emplace("create", MakeFrameAction<VpcInput, VpcOutput>(createVpc, "all vpcs = %v are created"));
    t->emplace("terminate", MakeFrameAction<VpcInput, VpcOutput>(terminateVpc));
    return t;
  }();
  return *table;
}

}  // namespace

std::pair<cloud::Client, Error> CreateVpcClient(const std::string& region, const std::string& secret_id,
                                                const std::string& secret_key) {
  return {cloud::Client(cloud::kVpc, region, secret_id, secret_key), {}};
}

Error waitVpcCreatedone(const cloud::Client& client, const std::string& vpc_id, int count) {
  for (int sent = 1;; ++sent) {
    DescribeVpcsResponse answer;
    if (Error err = client.Call("DescribeVpcs", DescribeVpcsRequest{.VpcIds = {vpc_id}}, answer)) {
      return Errorf("waiting vpc to create, %v", err);
    }
    if (answer.TotalCount == 1) return {};
    if (sent >= count) return Error::Fail("waiting vpc to create is timeout");
    cloud::SleepFor(kVpcCreateInterval);
  }
}

Error createVpc(VpcInput& input, VpcOutput& output) {
  auto [client, client_err] = clientForInput(input);
  if (client_err) return client_err;
  if (Error err = vpcCreateCheckParam(input)) return err;

  if (!input.Id.empty()) {
    const VpcLookup lookup = queryVpcsInfo(client, input);
    if (lookup.err) return lookup.err;
    if (lookup.found) {
      output.Id = input.Id;
      auto [route_table, err] = describeRouteTablesByVpc(client, input.Id);
      if (err) return err;
      output.RouteTableId = route_table;
      return {};
    }
  }

  CreateVpcResponse created;
  if (Error err = client.Call("CreateVpc", CreateVpcRequest{.VpcName = input.Name, .CidrBlock = input.CidrBlock},
                              created)) {
    LogError("failed to create vpc, error=%s", err.text());
    return err;
  }
  output.RequestId = created.RequestId;
  output.Id = created.Vpc.VpcId;

  if (Error err = waitVpcCreatedone(client, output.Id, kVpcCreateQueries)) return err;
  auto [route_table, err] = describeRouteTablesByVpc(client, output.Id);
  if (err) return err;
  output.RouteTableId = route_table;
  return {};
}

Error terminateVpc(VpcInput& input, VpcOutput& output) {
  output.Id = input.Id;
  auto [client, client_err] = clientForInput(input);
  if (client_err) return client_err;

  const VpcLookup lookup = queryVpcsInfo(client, input);
  if (lookup.err) {
    output.RequestId = legacyRequestId;
    return lookup.err;
  }
  if (!lookup.found) {
    output.RequestId = legacyRequestId;
    return {};
  }
  DeleteVpcResponse deleted;
  if (Error err = client.Call("DeleteVpc", DeleteVpcRequest{.VpcId = input.Id}, deleted)) {
    return Errorf("Failed to DeleteVpc(vpcId=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = deleted.RequestId;
  return {};
}

VpcPlugin::VpcPlugin() : TablePlugin(vpcActions(), "VPC plugin,action = %s not found") {}

std::unique_ptr<Plugin> NewVpcPlugin() { return std::make_unique<VpcPlugin>(); }

}  // namespace skarvel
