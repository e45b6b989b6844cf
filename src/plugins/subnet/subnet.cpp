/*
 * Creates and deletes VPC subnets, alone or paired with a route table. Both create actions go
 * through createOrReuseSubnet, which reports whether the subnet was made or found; the paired
 * create uses that to know what it may undo. When a paired step fails, whatever this call made is
 * deleted again, subnet before route table. The paired terminate deletes in the same order and
 * tries both even if the first fails.
 */
#include "plugins/subnet/subnet.h"

#include <optional>
#include <utility>

#include "cloud/api/vpc_subnet.h"
#include "core/error_or.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cidr.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"
#include "plugins/route_table/route_table.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;


// The id is not looked at, so an input that reuses a subnet by id must still give a VPC, a name
// and a valid CIDR block.
Error subnetCreateCheckParam(const SubnetInput& input) {
  if (input.VpcId.empty()) return Error::Fail("subnetCreateAtion input vpc_id is empty");
  if (input.Name.empty()) return Error::Fail("subnetCreateAtion input name is empty");
  if (!IsCidrBlock(input.CidrBlock)) return Errorf("subnetCreateAtion invalid cidr_block [%s]", input.CidrBlock);
  return {};
}

// The route table of the one subnet with the input's id, or nothing. A failed
// call is a failure, never taken as absence.
ErrorOr<std::optional<std::string>> querySubnetsInfo(const cloud::Client& client, const SubnetInput& input) {
  DescribeSubnetsResponse answer;
  if (Error err = client.Call("DescribeSubnets", DescribeSubnetsRequest{.SubnetIds = {input.Id}}, answer)) return err;
  if (answer.SubnetSet.empty()) return std::optional<std::string>();
  if (answer.SubnetSet.size() > 1) return MoreThanOneFound("subnet", input.Id);
  // A subnet without a route table id still counts as found: the optional then holds an empty
  // text, which differs from an empty optional.
  return std::optional<std::string>(answer.SubnetSet.front().RouteTableId);
}

// createSubnet that also tells whether the subnet was made or reused.
ErrorOr<Made> createOrReuseSubnet(SubnetInput& input, SubnetOutput& output) {
  if (Error err = subnetCreateCheckParam(input)) return err;
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();
  // A zone given empty is refused; a zone not given is sent as empty text.
  const ErrorOr<std::string> zone = AvailableZoneOf(access->params);
  if (!zone.ok()) return zone.error();
  const cloud::Client& client = access->client;

  // An id the cloud does not know is no error: the flow goes on to CreateSubnet, and the output
  // then holds the new id in place of the given one.
  if (!input.Id.empty()) {
    const ErrorOr<std::optional<std::string>> found = querySubnetsInfo(client, input);
    if (!found.ok()) return found.error();
    if (*found) {
      output.Id = input.Id;
      output.RouteTableId = **found;
      // No RequestId is set on this path, since nothing was created.
      return Made::kReused;
    }
  }

  CreateSubnetResponse created;
  const CreateSubnetRequest request{.VpcId = input.VpcId,
                                    .SubnetName = input.Name,
                                    .CidrBlock = input.CidrBlock,
                                    .Zone = *zone};
  if (Error err = client.Call("CreateSubnet", request, created)) {
    return Errorf("failed to CreateSubnet, error=%s", err.text());
  }
  output.RequestId = created.RequestId;
  output.Id = created.Subnet.SubnetId;
  // RouteTableId stays unset for a new subnet; the paired create fills it from the table it
  // associates.
  return Made::kCreated;
}

// The inputs of the two terminates: only the provider parameters and the id.
SubnetInput subnetToDelete(const std::string& provider_params, const std::string& id) {
  SubnetInput input;
  input.ProviderParams = provider_params;
  input.Id = id;
  return input;
}

RouteTableInput routeTableToDelete(const std::string& provider_params, const std::string& id) {
  RouteTableInput input;
  input.ProviderParams = provider_params;
  input.Id = id;
  return input;
}

// Undoes what a failed create-with-routetable made: the subnet first (a
// route table that a subnet still uses cannot go), then the route table.
// What the call reused is never touched. A failure is logged only: the
// output and the error stay those of the step that failed.
void rollBack(const std::string& provider_params, const std::string& subnet_id, const std::string& route_table_id) {
  // An empty id means that this call did not make the resource, so there is nothing to undo.
  if (!subnet_id.empty()) {
    SubnetInput subnet = subnetToDelete(provider_params, subnet_id);
    SubnetOutput ignored;
    // A failure here does not return: the route table is still tried, and each failure gets its
    // own log line.
    if (Error err = terminateSubnet(subnet, ignored)) {
      LogError("rollback failed to delete subnet[%s], error=%v", subnet_id, err);
    }
  }
  if (!route_table_id.empty()) {
    RouteTableInput table = routeTableToDelete(provider_params, route_table_id);
    RouteTableOutput ignored;
    if (Error err = terminateRouteTable(table, ignored)) {
      LogError("rollback failed to delete route table[%s], error=%v", route_table_id, err);
    }
  }
}

// Each created_ text is filled right after its step and only for kCreated, so it is correct at
// whichever later step fails. If the subnet is new, the table reused and the association fails,
// created_subnet holds an id and created_table is empty, so rollBack deletes the subnet alone.
Error makeSubnetWithRouteTable(SubnetInput& input, SubnetOutput& output, std::string& created_subnet,
                               std::string& created_table) {
  if (Error err = subnetCreateCheckParam(input)) return err;

  // A local output keeps the subnet's request id and the route table of a reused subnet out of the
  // caller's output; just the id is taken over.
  SubnetOutput subnet;
  const ErrorOr<Made> subnet_made = createOrReuseSubnet(input, subnet);
  if (!subnet_made.ok()) return subnet_made.error();
  // Copied before the route table step, so the output names the subnet even if a later step fails
  // and it is rolled back.
  output.Id = subnet.Id;
  if (*subnet_made == Made::kCreated) created_subnet = subnet.Id;

  RouteTableInput table_input;
  table_input.Guid = input.Guid;
  table_input.ProviderParams = input.ProviderParams;
  table_input.Id = input.RouteTableId;
  // A subnet named "web" gets a route table named "subnet-web".
  table_input.Name = "subnet-" + input.Name;
  table_input.VpcId = input.VpcId;
  RouteTableOutput table;
  const ErrorOr<Made> table_made = createOrReuseRouteTable(table_input, table);
  if (!table_made.ok()) return table_made.error();
  output.RouteTableId = table.Id;
  if (*table_made == Made::kCreated) created_table = table.Id;

  // Runs for reused resources too, so an existing subnet is associated with the table chosen here.
  return associateSubnetWithRouteTable(input.ProviderParams, output.Id, output.RouteTableId);
}

// Deletes the subnet and its route table, one input each; the output is
// stamped by the frame.
Error terminateSubnetWithRouteTable(SubnetInput& input, SubnetOutput& output) {
  output.Id = input.Id;
  if (input.Id.empty()) return Error::Fail("TerminateSubnetWithRouteTableAction param Id is empty");
  if (input.RouteTableId.empty()) return Error::Fail("TerminateSubnetWithRouteTableAction param RouteTableId is empty");
  // destroySubnetWithRouteTable receives nothing of the input but this text and the two ids, so
  // the joining has to happen before the call.
  OverrideJoinProviderParams(input);
  return destroySubnetWithRouteTable(input.ProviderParams, input.Id, input.RouteTableId);
}

}  // namespace

// Drops the made-or-reused answer, which a frame action has no use for.
Error createSubnet(SubnetInput& input, SubnetOutput& output) {
  const ErrorOr<Made> made = createOrReuseSubnet(input, output);
  return made.ok() ? Error() : made.error();
}

Error terminateSubnet(SubnetInput& input, SubnetOutput& output) {
  ErrorOr<CloudAccess> access = RouteClientForInput(input);
  if (!access.ok()) return access.error();
  // Comes after the client is built, so bad provider parameters are reported before an empty id.
  if (input.Id.empty()) return Error::Fail("subnet id is empty");

  const ErrorOr<std::optional<std::string>> found = querySubnetsInfo(access->client, input);
  if (!found.ok()) return found.error();
  // A subnet already gone is a success, which lets terminate be repeated. No DeleteSubnet runs, so
  // the request id comes from legacyRequestId.
  if (!*found) {
    output.Id = input.Id;
    output.RequestId = legacyRequestId;
    return {};
  }
  DeleteSubnetResponse deleted;
  if (Error err = access->client.Call("DeleteSubnet", DeleteSubnetRequest{.SubnetId = input.Id}, deleted)) {
    return Errorf("Failed to DeleteSubnet(subnetId=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = deleted.RequestId;
  output.Id = input.Id;
  return {};
}

Error createSubnetWithRouteTable(SubnetInput& input, SubnetOutput& output) {
  // Joined once up front, because the route table steps, the association and rollBack all take the
  // provider parameters as text from here.
  OverrideJoinProviderParams(input);
  std::string created_subnet, created_table;
  Error err = makeSubnetWithRouteTable(input, output, created_subnet, created_table);
  // Both ids are still empty if the failure came before anything was made, and rollBack then does
  // nothing. The error returned stays that of the failed step.
  if (err) rollBack(input.ProviderParams, created_subnet, created_table);
  return err;
}

Error destroySubnetWithRouteTable(const std::string& provider_params, const std::string& subnet_id,
                                  const std::string& route_table_id) {
  SubnetInput subnet = subnetToDelete(provider_params, subnet_id);
  SubnetOutput subnet_output;
  // The result is kept and not returned at once, so that the route table is tried as well.
  const Error subnet_err = terminateSubnet(subnet, subnet_output);

  RouteTableInput table = routeTableToDelete(provider_params, route_table_id);
  RouteTableOutput table_output;
  const Error table_err = terminateRouteTable(table, table_output);
  // The subnet's error wins: if both deletions fail, the route table's error is not returned.
  // Success needs both to succeed.
  return subnet_err ? subnet_err : table_err;
}

std::unique_ptr<Plugin> NewSubnetPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createSubnet, "all subnet = %v are created"),
            "Creates a subnet in a VPC and zone, or reuses the one named by id.");
  table.Add("terminate", MakeFrameAction(terminateSubnet), "Deletes a subnet; one already gone counts as deleted.");
  table.Add("create-with-routetable", MakeFrameAction(createSubnetWithRouteTable),
            "Creates a subnet with a route table of its own, associated with it; both are rolled back when a step "
            "fails.");
  table.Add("terminate-with-routetable", MakeFrameAction(terminateSubnetWithRouteTable),
            "Deletes a subnet and then its own route table.");
  return NewTablePlugin("Subnet plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
