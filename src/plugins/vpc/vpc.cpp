#include "plugins/vpc/vpc.h"

#include <optional>

#include "cloud/api/vpc_vpc.h"
#include "cloud/poll.h"
#include "core/error_or.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cidr.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;

// With the 5-second interval of waitVpcCreatedone this allows about 30 x 5 = 150 seconds, besides
// the time the calls take.
constexpr int kVpcCreateQueries = 30;

// Override joining; a malformed parameters text is not reported: the pairs
// before the bad part are used and the first cloud call fails instead.
ErrorOr<CloudAccess> clientForInput(VpcInput& input) {
  return ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored);
}

Error vpcCreateCheckParam(const VpcInput& input) {
  if (input.Name.empty()) return Error::Fail("vpcCreateAtion input name is empty");
  if (!IsCidrBlock(input.CidrBlock)) return Errorf("vpcCreateAtion invalid vpcCidr[%s]", input.CidrBlock);
  return {};
}

// The id of the one VPC with the input's id, or nothing. A failed call is a
// failure, never taken as absence.
ErrorOr<std::optional<std::string>> queryVpcsInfo(const cloud::Client& client, const VpcInput& input) {
  DescribeVpcsResponse answer;
  if (Error err = client.Call("DescribeVpcs", DescribeVpcsRequest{.VpcIds = {input.Id}}, answer)) return err;
  if (answer.VpcSet.empty()) {
    LogInfo("vpc[%v] not found", input.Id);
    return std::optional<std::string>();
  }
  if (answer.VpcSet.size() > 1) return MoreThanOneFound("vpcs", input.Id);
  return std::optional<std::string>(answer.VpcSet.front().VpcId);
}

// The VPC's main route table, or else the first one listed.
ErrorOr<std::string> describeRouteTablesByVpc(const cloud::Client& client, const std::string& vpc_id) {
  DescribeRouteTablesResponse answer;
  const DescribeRouteTablesRequest request{.Filters = {cloud::Filter{.Name = "vpc-id", .Values = {vpc_id}}}};
  if (Error err = client.Call("DescribeRouteTables", request, answer)) return err;
  // Rejecting an empty list here is what makes front() below valid.
  if (answer.RouteTableSet.empty()) return Error::Fail("route tables number of new vpc is empty");
  for (const RouteTable& table : answer.RouteTableSet) {
    if (table.Main) {
      // A main table without an id ends the search instead of being returned, and the first listed
      // table is used. For rtb-a (not main) and rtb-b (main) the result is rtb-b; with neither
      // marked main it is rtb-a.
      if (!table.RouteTableId.empty()) return table.RouteTableId;
      break;
    }
  }
  return answer.RouteTableSet.front().RouteTableId;
}

// The output's route table for the VPC.
Error fillRouteTable(const cloud::Client& client, const std::string& vpc_id, VpcOutput& output) {
  ErrorOr<std::string> route_table = describeRouteTablesByVpc(client, vpc_id);
  if (!route_table.ok()) return route_table.error();
  output.RouteTableId = std::move(*route_table);
  return {};
}

}  // namespace

cloud::Client CreateVpcClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return cloud::Client(cloud::kVpc, region, secret_id, secret_key);
}

Error waitVpcCreatedone(const cloud::Client& client, const std::string& vpc_id, int count) {
  const cloud::PollPlan plan{
      .count = count, .interval = std::chrono::seconds(5), .timeout = "waiting vpc to create is timeout"};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeVpcsResponse answer;
    if (Error err = client.Call("DescribeVpcs", DescribeVpcsRequest{.VpcIds = {vpc_id}}, answer)) {
      // A failed query is handed to the poll as an error, distinct from the false that means the
      // VPC is not listed yet.
      return Errorf("waiting vpc to create, %v", err);
    }
    // The request names a single id, so a count of 1 means this VPC is listed and 0 means not yet.
    return answer.TotalCount == 1;
  });
}

Error createVpc(VpcInput& input, VpcOutput& output) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;
  // Comes before the reuse branch, so a name and a valid CIDR block are required even when the id
  // names an existing VPC.
  if (Error err = vpcCreateCheckParam(input)) return err;

  if (!input.Id.empty()) {
    const ErrorOr<std::optional<std::string>> found = queryVpcsInfo(client, input);
    if (!found.ok()) return found.error();
    // A reused VPC is not compared with the input's name or CIDR block, and RequestId is not set
    // since nothing was created. An id the cloud does not know falls through to creation, and the
    // output then carries the new VPC's id instead.
    if (*found) {
      output.Id = input.Id;
      return fillRouteTable(client, input.Id, output);
    }
  }

  CreateVpcResponse created;
  if (Error err = client.Call("CreateVpc", CreateVpcRequest{.VpcName = input.Name, .CidrBlock = input.CidrBlock},
                              created)) {
    LogError("failed to create vpc, error=%s", err.text());
    return err;
  }
  // Stored before the wait, so the output already names the new VPC if the wait or the route table
  // query fails.
  output.RequestId = created.RequestId;
  output.Id = created.Vpc.VpcId;

  if (Error err = waitVpcCreatedone(client, output.Id, kVpcCreateQueries)) return err;
  // This query is not retried and treats an empty answer as an error, so it belongs after the
  // wait.
  return fillRouteTable(client, output.Id, output);
}

Error terminateVpc(VpcInput& input, VpcOutput& output) {
  // Set first, so that the output names the VPC on every path, failures included.
  output.Id = input.Id;
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();

  const ErrorOr<std::optional<std::string>> found = queryVpcsInfo(access->client, input);
  // Covers two cases: a failed lookup returns its error, while an absent VPC has no error to
  // return and so ends as success. Neither has a DeleteVpc answer to take a request id from.
  if (!found.ok() || !*found) {
    output.RequestId = legacyRequestId;
    return found.error();
  }
  DeleteVpcResponse deleted;
  if (Error err = access->client.Call("DeleteVpc", DeleteVpcRequest{.VpcId = input.Id}, deleted)) {
    return Errorf("Failed to DeleteVpc(vpcId=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = deleted.RequestId;
  return {};
}

std::unique_ptr<Plugin> NewVpcPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createVpc, "all vpcs = %v are created"),
            "Creates a VPC (or reuses the one named by id), waits until the cloud lists it, and answers its id and "
            "main route table.");
  table.Add("terminate", MakeFrameAction(terminateVpc), "Deletes a VPC; one already gone counts as deleted.");
  return NewTablePlugin("VPC plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
