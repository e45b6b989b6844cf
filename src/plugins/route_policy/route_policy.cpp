#include "plugins/route_policy/route_policy.h"

#include <array>
#include <boost/algorithm/string/case_conv.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "cloud/api/vpc_route.h"
#include "cloud/api/vpc_vpc.h"
#include "core/error_or.h"
#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/route_table/route_table.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;
using boost::algorithm::to_upper_copy;

// The kinds of next hop a route may have, as the cloud spells them.
constexpr std::array<std::string_view, 9> kGatewayTypes = {
    "CVM", "VPN", "DIRECTCONNECT", "PEERCONNECTION", "SSLVPN", "NAT", "NORMAL_CVM", "EIP", "CCN"};


Error isValidGatewayType(const std::string& type) {
  const std::string upper = to_upper_copy(type);
  for (std::string_view known : kGatewayTypes) {
    if (upper == known) return {};
  }
  return Errorf("invalid gatewayType %s", type);
}

// Asks the cloud whether the destination overlaps a route of the table.
Error isRouteConflicts(const CreateRoutePolicyInput& original) {
  CreateRoutePolicyInput input = original;
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();
  DescribeRouteConflictsResponse answer;
  const DescribeRouteConflictsRequest request{.RouteTableId = input.RouteTableId,
                                              .DestinationCidrBlocks = {input.DestinationCidr}};
  if (Error err = access->client.Call("DescribeRouteConflicts", request, answer)) {
    LogError("DescribeRouteConflicts meet err=%v", err);
    return err;
  }
  if (answer.RouteConflictSet.size() != 1) {
    return Errorf("len(confilctSet)=%d,must be one", answer.RouteConflictSet.size());
  }
  const std::vector<Route>& conflicts = answer.RouteConflictSet.front().ConflictSet;
  if (conflicts.empty()) return {};
  std::string joined;
  for (const Route& route : conflicts) {
    if (!joined.empty()) joined += ",";
    joined += Format("%s(%d)", route.DestinationCidrBlock, route.RouteId);
  }
  LogError("route conflict,conflictSet=%++v", joined);
  return Errorf("route conflict,confclitSet=%++v", joined);
}

// The conflict query is a cloud call made before the route table and the
// destination are checked: an empty one reaches the cloud first.
Error createRoutePolicyCheckParam(const CreateRoutePolicyInput& input) {
  if (Error err = CheckLocationAndAPISecret(input, {.location_empty = "CreateRoutePolicyAction input Location is empty",
                                                    .secret_empty = "CreateRoutePolicyAction input APISecret is empty"})) {
    return err;
  }
  if (input.GatewayType.empty()) return Error::Fail("CreateRoutePolicyAction input GatewayType is empty");
  if (Error err = isValidGatewayType(input.GatewayType)) return err;
  if (Error err = isRouteConflicts(input)) return err;
  if (input.RouteTableId.empty()) return Error::Fail("CreateRoutePolicyAction input RouteTableId is empty");
  if (input.DestinationCidr.empty()) return Error::Fail("CreateRoutePolicyAction input DestinationCidr is empty");
  if (input.GatewayId.empty()) return Error::Fail("CreateRoutePolicyAction input GatewayId is empty");
  return {};
}

// The route of the table whose id, in decimal without sign or leading zeros,
// is exactly the text given; absent when the table has none such.
ErrorOr<std::optional<Route>> queryRoutePolicyById(const cloud::Client& client, const std::string& route_id,
                                                   const std::string& route_table_id) {
  DescribeRouteTablesResponse answer;
  if (Error err = client.Call("DescribeRouteTables", DescribeRouteTablesRequest{.RouteTableIds = {route_table_id}},
                              answer)) {
    return err;
  }
  if (answer.RouteTableSet.empty()) return Errorf("the route table[%v] is not exist", route_table_id);
  if (answer.RouteTableSet.size() > 1) {
    return Errorf("describe the route table[%v], return more than one routetables", route_table_id);
  }
  for (const Route& route : answer.RouteTableSet.front().RouteSet) {
    if (std::to_string(route.RouteId) == route_id) return std::optional<Route>(route);
  }
  return std::optional<Route>();
}

// The new route in a CreateRoutes answer: the first route of the first table
// with the destination and next hop just sent, else the table's first route
// (the cloud lists the table with all its routes, or only the new one).
ErrorOr<std::uint64_t> newRouteId(const CreateRoutesResponse& answer, const RouteParam& sent) {
  if (answer.RouteTableSet.empty() || answer.RouteTableSet.front().RouteSet.empty()) {
    return Error::Fail("createRoutePolicy answer lists no route");
  }
  const std::vector<Route>& routes = answer.RouteTableSet.front().RouteSet;
  for (const Route& route : routes) {
    if (route.DestinationCidrBlock == sent.DestinationCidrBlock && route.GatewayType == sent.GatewayType &&
        route.GatewayId == sent.GatewayId) {
      return route.RouteId;
    }
  }
  return routes.front().RouteId;
}

Error createRoutePolicy(CreateRoutePolicyInput& input, CreateRoutePolicyOutput& output) {
  if (Error err = createRoutePolicyCheckParam(input)) return err;
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  if (!input.Id.empty()) {
    const ErrorOr<std::optional<Route>> found = queryRoutePolicyById(client, input.Id, input.RouteTableId);
    if (!found.ok()) return found.error();
    if (*found) {
      LogInfo("the route[id=%v] is exist.", input.Id);
      output.RequestId = legacyRequestId;
      output.Id = std::to_string((*found)->RouteId);
      return {};
    }
  }

  RouteParam route{.DestinationCidrBlock = input.DestinationCidr,
                   .GatewayType = to_upper_copy(input.GatewayType),
                   .GatewayId = input.GatewayId,
                   .Enabled = true};
  if (!input.Description.empty()) route.RouteDescription = input.Description;
  CreateRoutesResponse answer;
  if (Error err = client.Call("CreateRoutes", CreateRoutesRequest{.RouteTableId = input.RouteTableId, .Routes = {route}},
                              answer)) {
    return err;
  }
  if (answer.TotalCount != 1) return Errorf("createRoutePolicy add count(%d)!=1", answer.TotalCount);
  const ErrorOr<std::uint64_t> id = newRouteId(answer, route);
  if (!id.ok()) return id.error();
  output.RequestId = answer.RequestId;
  output.Id = std::to_string(*id);
  return {};
}

Error deleteRoutePolicy(DeleteRoutePolicyInput& input, DeleteRoutePolicyOutput& output) {
  if (input.Id.empty()) return Error::Fail("DeleteRoutePolicyAction input Id is empty");
  if (Error err = CheckLocationAndAPISecret(input, {.location_empty = "DeleteRoutePolicyAction input Location is empty",
                                                    .secret_empty = "DeleteRoutePolicyAction input APISecret is empty"})) {
    return err;
  }
  if (input.RouteTableId.empty()) return Error::Fail("DeleteRoutePolicyAction input RouteTableId is empty");
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();

  const ErrorOr<std::optional<Route>> found = queryRoutePolicyById(access->client, input.Id, input.RouteTableId);
  if (!found.ok()) return found.error();
  if (!*found) {
    LogInfo("the route[id=%v] is not exist.", input.Id);
    output.RequestId = legacyRequestId;
    return {};
  }
  const ErrorOr<std::uint64_t> route_id = ParseUint(input.Id);
  if (!route_id.ok()) return route_id.error();
  DeleteRoutesResponse deleted;
  const DeleteRoutesRequest request{.RouteTableId = input.RouteTableId, .Routes = {RouteParam{.RouteId = *route_id}}};
  if (Error err = access->client.Call("DeleteRoutes", request, deleted)) return err;
  output.RequestId = deleted.RequestId;
  return {};
}

}  // namespace

std::unique_ptr<Plugin> NewRoutePolicyPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createRoutePolicy),
            "Adds one route to a route table after checking that its destination conflicts with no route there; reuses "
            "a route named by id.");
  table.Add("terminate", MakeFrameAction(deleteRoutePolicy),
            "Removes one route from a route table; one already gone counts as removed.");
  return NewTablePlugin("RoutePolicy plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
