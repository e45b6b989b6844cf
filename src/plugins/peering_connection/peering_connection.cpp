/*
 * Creates and removes VPC peering connections, turning one input into one or two cloud calls and,
 * at times, a wait. Both public actions check the input first, then hand it to a helper that
 * builds the local client and compares the regions of the two sides. That comparison picks the
 * path: within one region a single call settles the matter, across regions the call starts a task
 * that is polled to its end. Both helpers look the connection up by id before they change
 * anything, so a repeated create or terminate finds the earlier result instead of acting twice.
 * The output is filled only after the whole action succeeded.
 */
#include "plugins/peering_connection/peering_connection.h"

#include <chrono>
#include <utility>

#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"
#include "plugins/common/helpers.h"

namespace skarvel {
namespace {

using namespace cloud::legacy;

// The plan keeps failure as a view, so the text passed must outlive the polling; the callers here
// pass string literals. The timeout text is owned and moved in. With 20 queries and 10 s between
// them, the first and the last lie about 190 s apart, and the calling action does not return
// during that time.
TaskPlan peeringTaskPlan(std::string_view failure, std::string timeout) {
  return {.queries = 20, .interval = std::chrono::seconds(10), .failure = failure, .timeout = std::move(timeout)};
}

// The local client, and whether both sides name the same region (compared
// byte for byte; two empty regions are the same).
struct Sides {
  Client client;
  // Sent to the cloud only when the regions differ; within one region it serves the comparison
  // alone.
  std::string peer_region;
  bool same_region = false;
};

// Only the local side can make this fail, through its client. The peer side gives nothing but a
// region name, and the second value of its parse is not looked at.
ErrorOr<Sides> sidesOf(PeeringConnectionInput& input) {
  ErrorOr<LegacyAccess<Client>> access = LegacyClientForInput(NewClientWithSecretId, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  // PeerProviderParams wins whenever it has text; PeerLocation is read only as its substitute. The
  // reference binds to a field of input, which outlives it, so nothing is copied.
  const std::string& peer_text = input.PeerProviderParams.empty() ? input.PeerLocation : input.PeerProviderParams;
  const auto [peer, ignored] = GetMapFromProviderParams(peer_text);
  std::string peer_region = ParamOf(peer, "Region");
  // Must be worked out before the return, which moves peer_region away.
  const bool same = ParamOf(access->params, "Region") == peer_region;
  return Sides{std::move(access->client), std::move(peer_region), same};
}

// Runs before a client is built, so an input refused here costs no cloud call. VpcId and Name are
// required even when an Id is given and the connection ends up being reused. The peer's fields are
// not checked here and go to the cloud as given.
Error createCheckParam(const PeeringConnectionInput& input) {
  if (input.VpcId.empty()) return Error::Fail("peeringConnectionCreateAction input vpcId is empty");
  if (input.Name.empty()) return Error::Fail("peeringConnectionCreateAction input name is empty");
  return CheckLocationAndAPISecret(input, {.secret_empty = "APIsecret is empty"});
}

Error terminateCheckParam(const PeeringConnectionInput& input) {
  if (input.Id.empty()) return Error::Fail("peeringConnectionTerminateAction input peeringConnection is empty");
  // The peer side matters for removal too: its region decides between the plain and the "Ex" call.
  // One of the two texts is enough, matching the fallback in sidesOf; an input with only
  // PeerLocation filled passes.
  if (input.PeerProviderParams.empty() && input.PeerLocation.empty()) {
    return Error::Fail("peeringConnectionTerminateAction input peeringConnection.PeerLocation is empty");
  }
  if (input.ProviderParams.empty() && input.Location.empty()) {
    return Error::Fail("peeringConnectionTerminateAction input peeringConnection.Location is empty");
  }
  return {};
}

// The id of the new connection, or of the reused one.
ErrorOr<std::string> createConnection(PeeringConnectionInput& input) {
  ErrorOr<Sides> sides = sidesOf(input);
  if (!sides.ok()) return sides.error();
  const Client& client = sides->client;

  // An Id that the cloud still lists ends the create here with nothing made. An Id it does not
  // list falls through to a new connection, whose id will be the cloud's and not the one asked
  // for. A failed lookup stops the create, since going on could make a second connection beside an
  // existing one.
  if (!input.Id.empty()) {
    ErrorOr<std::optional<std::string>> found = queryPeeringConnectionsInfo(client, input);
    if (!found.ok()) return found.error();
    if (*found) return std::move(**found);
  }

  // Within one region the answer itself carries the connection's id. PeerRegion and Bandwidth
  // belong to the other call, so the input's Bandwidth has no effect on this path.
  if (sides->same_region) {
    CreateVpcPeeringConnectionResponse created;
    if (Error err = client.CreateVpcPeeringConnection({.VpcId = input.VpcId,
                                                       .PeerVpcId = input.PeerVpcId,
                                                       .PeerUin = input.PeerUin,
                                                       .PeeringConnectionName = input.Name},
                                                      created)) {
      return err;
    }
    return created.PeeringConnectionId.value_or("");
  }

  CreateVpcPeeringConnectionExResponse created;
  if (Error err = client.CreateVpcPeeringConnectionEx({.VpcId = input.VpcId,
                                                       .PeerVpcId = input.PeerVpcId,
                                                       .PeerUin = input.PeerUin,
                                                       .PeeringConnectionName = input.Name,
                                                       .PeerRegion = sides->peer_region,
                                                       .Bandwidth = input.Bandwidth},
                                                      created)) {
    return err;
  }
  // This number is only logged; the id handed back comes from the finished task below.
  LogInfo("createPeeringConnection is completed, UniqVpcPeerId = %v",
          created.UniqVpcPeerId ? std::to_string(*created.UniqVpcPeerId) : std::string());
  DescribeVpcTaskResultResponse done;
  // The create call has only started a task at this point, and its result, with the id, exists
  // once the task is done. A failure or timeout here returns without an id, although the create
  // request was already accepted.
  if (Error err = PollTask(client, created.TaskId,
                           peeringTaskPlan("createPeeringConnection execute failed ,need retry",
                                           "createPeeringConnection query result timeout"),
                           done)) {
    return err;
  }
  // The connection's id is the task's text, not the number of the same name
  // in the starting answer. A finished task without it would leave the
  // platform with a connection it cannot name.
  if (!done.Data->Output || !done.Data->Output->UniqVpcPeerId) {
    return Error::Fail("createPeeringConnection finished without output.uniqVpcPeerId in the task result");
  }
  return *done.Data->Output->UniqVpcPeerId;
}

// Needs the same region comparison as the create, because each kind of connection is removed by
// its own call.
Error terminateConnection(PeeringConnectionInput& input) {
  ErrorOr<Sides> sides = sidesOf(input);
  if (!sides.ok()) return sides.error();
  const Client& client = sides->client;

  const ErrorOr<std::optional<std::string>> found = queryPeeringConnectionsInfo(client, input);
  if (!found.ok()) {
    LogError("queryPeeringConnectionsInfo meet error=%v", found.error());
    return found.error();
  }
  // A connection the cloud no longer lists counts as removed, so terminating the same id twice
  // succeeds both times.
  if (!*found) {
    LogInfo("the PeeringConnection[%v] is not exist.", input.Id);
    return {};
  }

  if (sides->same_region) {
    DeleteVpcPeeringConnectionResponse deleted;
    if (Error err = client.DeletePeeringConnection({.PeeringConnectionId = input.Id}, deleted)) {
      return Errorf("terminate peering connection(id = %v) in cloud meet error = %v", input.Id, err);
    }
    // The task id is logged but not polled: within one region, the accepted call is the end of the
    // removal.
    LogInfo("terminate peering connection task id = %v",
            deleted.TaskId ? std::to_string(*deleted.TaskId) : std::string());
    return {};
  }

  DeleteVpcPeeringConnectionExResponse deleted;
  if (Error err = client.DeletePeeringConnectionEx({.PeeringConnectionId = input.Id}, deleted)) {
    return Errorf("terminate peering connection(id = %v) in cloud meet error = %v", input.Id, err);
  }
  DescribeVpcTaskResultResponse done;
  // The task's result is not read; only the success or failure of the wait is passed on.
  return PollTask(client, deleted.TaskId,
                  peeringTaskPlan("terminatePeeringConnection execute failed ,need retry",
                                  "terminatePeeringConnection query result timeout"),
                  done);
}

}  // namespace

// Gives three outcomes that callers must tell apart: an error, a success holding nothing, and a
// success holding an id. Test ok() first, then the optional inside.
ErrorOr<std::optional<std::string>> queryPeeringConnectionsInfo(const Client& client,
                                                                const PeeringConnectionInput& input) {
  DescribeVpcPeeringConnectionResponse answer;
  if (Error err = client.DescribeVpcPeeringConnections({.PeeringConnectionId = input.Id}, answer)) {
    LogError("query peeringconnections id=%s meet error:%s", input.Id, err.text());
    return err;
  }
  if (answer.Data.empty()) return std::optional<std::string>();
  if (answer.Data.size() > 1) return MoreThanOneFound("peeringconnections", input.Id);
  // Hands back the id that was asked for, not a field of the answer; the answer is used only for
  // its number of entries.
  return std::optional<std::string>(input.Id);
}

Error createPeeringConnection(PeeringConnectionInput& input, PeeringConnectionOutput& output) {
  if (Error err = createCheckParam(input)) return err;
  ErrorOr<std::string> id = createConnection(input);
  if (!id.ok()) return id.error();
  output.Id = std::move(*id);
  output.RequestId = legacyRequestId;
  return {};
}

// Id is filled with the input's id also when there was nothing left to remove.
Error terminatePeeringConnection(PeeringConnectionInput& input, PeeringConnectionOutput& output) {
  if (Error err = terminateCheckParam(input)) return err;
  if (Error err = terminateConnection(input)) return err;
  output.Id = input.Id;
  output.RequestId = legacyRequestId;
  return {};
}

std::unique_ptr<Plugin> NewPeeringConnectionPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createPeeringConnection, "all PeeringConnections = %v are created"),
            "Joins a local VPC with a peer VPC (legacy VPC API); across regions the task is waited for.");
  table.Add("terminate", MakeFrameAction(terminatePeeringConnection),
            "Removes a peering connection; across regions the task is waited for.");
  return NewTablePlugin("PeeringConnection plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
