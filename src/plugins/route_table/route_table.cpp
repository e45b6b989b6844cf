#include "plugins/route_table/route_table.h"

#include <optional>
#include <utility>

#include "cloud/api/vpc_route_table.h"
#include "cloud/api/vpc_vpc.h"
#include "core/error_or.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;


// Whether the cloud has the route table. "ResourceNotFound" is absence.
ErrorOr<bool> queryRouteTablesInfo(const cloud::Client& client, const std::string& id) {
  DescribeRouteTablesResponse answer;
  if (Error err = client.Call("DescribeRouteTables", DescribeRouteTablesRequest{.RouteTableIds = {id}}, answer)) {
    if (cloud::IsNotFound(err)) {
      LogInfo("resource not found: error=%v", err);
      return false;
    }
    return err;
  }
  if (answer.RouteTableSet.size() > 1) return MoreThanOneFound("route table", id);
  return !answer.RouteTableSet.empty();
}

// Whether the table exists and no subnet uses it any more; a table that
// subnets use fails. Routes left in the table do not keep it. Here
// "ResourceNotFound" is a failure like any other.
ErrorOr<bool> makeSureRouteTableHasNoPolicy(const cloud::Client& client, const std::string& id) {
  DescribeRouteTablesResponse answer;
  if (Error err = client.Call("DescribeRouteTables", DescribeRouteTablesRequest{.RouteTableIds = {id}}, answer)) {
    return err;
  }
  if (answer.TotalCount == 0) return false;
  // Keeps front() below off an empty list, which would be undefined behaviour. A TotalCount of 1
  // with no entries therefore fails instead of passing as an absent table, which terminate would
  // report as deleted.
  if (answer.RouteTableSet.empty()) {
    return Errorf("describe route table[%s] counted %d but listed none", id, answer.TotalCount);
  }
  const auto& associations = answer.RouteTableSet.front().AssociationSet;
  // Terminate stops on this error before it sends the delete. With two associations the text ends
  // "still associated with 2 subnet".
  if (!associations.empty()) return Errorf("routetable still associated with %d subnet", associations.size());
  return true;
}

// Leaves the output untouched: the association's answer is dropped further down, so there is no
// request id to hand back.
Error associateSubnet(AssociateRouteTableInput& input, AssociateRouteTableOutput&) {
  if (Error err = CheckLocationAndAPISecret(input, {.location_empty = "RouteTableAssociatSubnetAction input Location is empty",
                                                    .secret_empty = "RouteTableAssociatSubnetAction input APISecret is empty"})) {
    return err;
  }
  if (input.SubnetId.empty()) return Error::Fail("RouteTableAssociatSubnetAction input SubnetId is empty");
  if (input.RouteTableId.empty()) return Error::Fail("RouteTableAssociatSubnetAction input RouteTableId is empty");
  // Must come before the call below, because associateSubnetWithRouteTable uses the provider
  // parameters as they stand and does no joining itself.
  OverrideJoinProviderParams(input);
  return associateSubnetWithRouteTable(input.ProviderParams, input.SubnetId, input.RouteTableId);
}

}  // namespace

ErrorOr<Made> createOrReuseRouteTable(RouteTableInput& input, RouteTableOutput& output) {
  if (input.VpcId.empty()) return Error::Fail("routeTableCreateAtion input vpcId is empty");
  if (input.Name.empty()) return Error::Fail("routeTableCreateAtion input name is empty");
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  if (!input.Id.empty()) {
    const ErrorOr<bool> found = queryRouteTablesInfo(client, input.Id);
    if (!found.ok()) return found.error();
    if (*found) {
      output.Id = input.Id;
      return Made::kReused;
    }
  }

  CreateRouteTableResponse created;
  if (Error err = client.Call("CreateRouteTable",
                              CreateRouteTableRequest{.VpcId = input.VpcId, .RouteTableName = input.Name}, created)) {
    return Errorf("failed to CreateRouteTable, error=%s", err.text());
  }
  output.RequestId = created.RequestId;
  output.Id = created.RouteTable.RouteTableId;
  return Made::kCreated;
}

Error createRouteTable(RouteTableInput& input, RouteTableOutput& output) {
  const ErrorOr<Made> made = createOrReuseRouteTable(input, output);
  return made.ok() ? Error() : made.error();
}

Error terminateRouteTable(RouteTableInput& input, RouteTableOutput& output) {
  if (input.Id.empty()) return Error::Fail("routeTableTerminateAtion param routeTableId is empty");
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();

  const ErrorOr<bool> exists = makeSureRouteTableHasNoPolicy(access->client, input.Id);
  if (!exists.ok()) return exists.error();
  if (!*exists) {
    LogInfo("the route table[id=%v] is not exist.", input.Id);
    output.RequestId = legacyRequestId;
    output.Id = input.Id;
    return {};
  }
  DeleteRouteTableResponse deleted;
  if (Error err = access->client.Call("DeleteRouteTable", DeleteRouteTableRequest{.RouteTableId = input.Id}, deleted)) {
    return Errorf("Failed to DeleteRouteTable(routeTableId=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = deleted.RequestId;
  output.Id = input.Id;
  return {};
}

Error associateSubnetWithRouteTable(const std::string& provider_params, const std::string& subnet_id,
                                    const std::string& route_table_id) {
  ErrorOr<CloudAccess> access = ClientForParams(cloud::kVpc, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  // Call needs somewhere to put the answer, but nothing reads it; only the error goes back to the
  // caller.
  ReplaceRouteTableAssociationResponse answer;
  return access->client.Call("ReplaceRouteTableAssociation",
                             ReplaceRouteTableAssociationRequest{.SubnetId = subnet_id, .RouteTableId = route_table_id},
                             answer);
}

std::unique_ptr<Plugin> NewRouteTablePlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createRouteTable, "all routeTable = %v are created", SummaryOf::kOutputs),
            "Creates a route table in a VPC, or reuses the one named by id.");
  table.Add("terminate", MakeFrameAction(terminateRouteTable),
            "Deletes a route table; one already gone counts as deleted, one that subnets still use is kept.");
  table.Add("associate-subnet", MakeFrameAction(associateSubnet), "Makes a subnet use the route table.");
  return NewTablePlugin("RouteTable plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
