/*
 * Creates, deletes, attaches and detaches elastic network interfaces. Each worker checks its
 * fields and credentials before building a client, and state passes between the steps through the
 * input and output alone. Every read of an interface goes through one listing call by id, whose
 * answer is judged differently by the reuse lookup, the check before deletion and the state poll.
 * Create and terminate begin with the lookup, so an existing interface is reused and a missing one
 * counts as deleted. Attach and detach are one routine driven by a small record, and it ends by
 * polling until the interface is available.
 */
#include "plugins/elastic_nic/elastic_nic.h"

#include <utility>

#include "cloud/poll.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"
#include "plugins/common/helpers.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;

// Compared as exact text: terminate demands this state before it deletes, and attach and detach
// wait for it.
constexpr std::string_view kAvailable = "AVAILABLE";

// The platform reads these texts; "APIsecret" is spelled so on purpose.
constexpr CredentialTexts kCredentialTexts{.location_empty = "Location is empty", .secret_empty = "APIsecret is empty"};

// Override joining; a malformed parameters text is not reported: the pairs
// before the bad part are used and the first cloud call fails instead.
ErrorOr<CloudAccess> clientForInput(ElasticNicInput& input) {
  return ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored);
}

// The first private address of an interface, empty when it has none.
std::string firstPrivateIp(const NetworkInterface& nic) {
  return nic.PrivateIpAddressSet.empty() ? std::string() : nic.PrivateIpAddressSet.front().PrivateIpAddress;
}

// The first missing field decides the message, and the credentials come last; with provider_params
// set, location and api_secret are not asked for. Security groups are not checked, so an input
// without them goes on to the cloud.
Error elasticNicCreateCheckParam(const ElasticNicInput& input) {
  if (input.SubnetId.empty()) return Error::Fail("ElasticNicCreateAction input SubnetId is empty");
  if (input.VpcId.empty()) return Error::Fail("ElasticNicCreateAction input VpcId is empty");
  if (input.Name.empty()) return Error::Fail("ElasticNicCreateAction input Name is empty");
  return CheckLocationAndAPISecret(input, kCredentialTexts);
}

// The interfaces the cloud lists for one id; a failed query passes unchanged.
ErrorOr<DescribeNetworkInterfacesResponse> describeElasticNic(const cloud::Client& client, const std::string& id) {
  // One id goes out, but the answer is a list, so each caller has to deal with none and with more
  // than one itself.
  DescribeNetworkInterfacesResponse answer;
  const DescribeNetworkInterfacesRequest request{.NetworkInterfaceIds = {id}};
  if (Error err = client.Call("DescribeNetworkInterfaces", request, answer)) return err;
  return answer;
}

// The interface named by the input's id, as the output of a reuse. A cloud
// error holding "ResourceNotFound" means absent, not failed.
ErrorOr<std::optional<ElasticNicOutput>> queryElasticNicInfo(const cloud::Client& client,
                                                             const ElasticNicInput& input) {
  auto answer = describeElasticNic(client, input.Id);
  if (!answer.ok()) {
    // Any other error, such as a refused credential, must stay an error: read as absence, it would
    // make create build a second interface and terminate report a deletion that never took place.
    if (!cloud::IsNotFound(answer.error())) return answer.error();
    LogInfo("resource not found: error=%v", answer.error());
    return std::optional<ElasticNicOutput>();
  }
  const std::vector<NetworkInterface>& set = answer->NetworkInterfaceSet;
  // The second way to be absent: the call succeeds but lists nothing. Both ways give the same
  // empty optional.
  if (set.empty()) return std::optional<ElasticNicOutput>();
  if (set.size() > 1) return MoreThanOneFound("elastic nic", input.Id);
  // Create copies the id, address and groups from this record, while terminate only asks whether
  // there is one. The fields are copied out because the answer ends with this function.
  ElasticNicOutput info;
  info.Guid = input.Guid;
  info.Id = input.Id;
  info.RequestId = answer->RequestId;
  info.PrivateIp = firstPrivateIp(set.front());
  info.AttachGroupList = set.front().GroupSet;
  return std::optional<ElasticNicOutput>(std::move(info));
}

// Only an interface that is "AVAILABLE" (not attached, settled) may be
// deleted. No not-found convention here: the caller has just seen it exist.
Error ensureElasticNicDetach(const cloud::Client& client, const ElasticNicInput& input) {
  auto answer = describeElasticNic(client, input.Id);
  if (!answer.ok()) return answer.error();
  const std::vector<NetworkInterface>& set = answer->NetworkInterfaceSet;
  // An empty list is a failure here, whereas queryElasticNicInfo takes it as plain absence.
  if (set.empty()) return Errorf("don't find elastic nic %s ", input.Id);
  if (set.size() > 1) return MoreThanOneFound("elastic nic", input.Id);
  const std::string& state = set.front().State;
  // An interface in state "PENDING", for example, is refused with that state in the message, and
  // terminate stops before the delete call.
  if (state != kAvailable) return Errorf("elastic nic %s status is %s, cann't to detach", input.Id, state);
  return {};
}

// Returns either a reused interface or a new one, and the output has the id, first private address
// and groups in both cases.
Error createElasticNic(ElasticNicInput& input, ElasticNicOutput& output) {
  if (Error err = elasticNicCreateCheckParam(input)) return err;
  auto access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  // An id the cloud does not know is no error: the code goes on to create an interface, and the
  // output then carries the cloud's new id instead of the input's.
  if (!input.Id.empty()) {
    auto found = queryElasticNicInfo(client, input);
    if (!found.ok()) return found.error();
    // Reuse ends here without comparing name, subnet or groups with the input; RequestId is not
    // copied from the lookup.
    if (*found) {
      output.Id = (*found)->Id;
      output.PrivateIp = (*found)->PrivateIp;
      output.AttachGroupList = (*found)->AttachGroupList;
      return {};
    }
  }

  const CreateNetworkInterfaceRequest request{.VpcId = input.VpcId,
                                              .SubnetId = input.SubnetId,
                                              .NetworkInterfaceName = input.Name,
                                              .SecurityGroupIds = input.SecurityGroupId};
  CreateNetworkInterfaceResponse created;
  if (Error err = client.Call("CreateNetworkInterface", request, created)) {
    LogError("failed to create elastic nic, error=%s", err.text());
    return err;
  }
  // Stored before the answer is checked, so the request can still be traced when the id turns out
  // to be missing.
  output.RequestId = created.RequestId;
  // An answer without the new interface is no success: the platform would
  // keep a resource without an id it could ever remove.
  if (created.NetworkInterface.NetworkInterfaceId.empty()) {
    return LoggedError(Errorf("failed to create elastic nic, the answer holds no NetworkInterfaceId, RequestId=%s",
                              created.RequestId));
  }
  output.Id = created.NetworkInterface.NetworkInterfaceId;
  output.PrivateIp = firstPrivateIp(created.NetworkInterface);
  output.AttachGroupList = created.NetworkInterface.GroupSet;
  return {};
}

// Lists the interface twice before deleting: the first listing settles whether it exists, the
// second whether its state allows deletion.
Error terminateElasticNic(ElasticNicInput& input, ElasticNicOutput& output) {
  if (input.Id.empty()) return Error::Fail("ElasticNicTerminateAction input Id is empty");
  if (Error err = CheckLocationAndAPISecret(input, kCredentialTexts)) return err;
  auto access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  auto found = queryElasticNicInfo(client, input);
  if (!found.ok()) return found.error();
  // Already gone counts as success, so a terminate can be repeated. No delete call was made whose
  // request id could be returned, so legacyRequestId fills the field.
  if (!*found) {
    output.RequestId = legacyRequestId;
    return {};
  }
  // Must stay ahead of the delete call, as it is the one place here that holds back an interface
  // in another state.
  if (Error err = ensureElasticNicDetach(client, input)) return err;

  DeleteNetworkInterfaceResponse deleted;
  if (Error err = client.Call("DeleteNetworkInterface", DeleteNetworkInterfaceRequest{.NetworkInterfaceId = input.Id},
                              deleted)) {
    LogError("failed to terminate elastic nic, error=%s", err.text());
    return err;
  }
  output.RequestId = deleted.RequestId;
  return {};
}

// Attach and detach differ only in the cloud action, their texts and the
// attach's request log line.
struct InstanceChange {
  // Filled by position below, and the first three members have the same type, so swapping two of
  // them would still compile and send a message text as the cloud action.
  std::string_view action;         // cloud action
  std::string_view check_prefix;   // of the check messages
  std::string_view failed_format;  // log line of a failed call
  bool log_request;                // the input logged before the call
};

constexpr InstanceChange kAttach{"AttachNetworkInterface", "ElasticNicAttachAction",
                                 "failed to attach elastic nic, error=%s", true};
constexpr InstanceChange kDetach{"DetachNetworkInterface", "ElasticNicDetachAction",
                                 "failed to detach elastic nic, error=%s", false};

// Order matters: field checks, credential check, client, call, then the wait. Success therefore
// means that the interface was seen as available after the call, not just that the cloud accepted
// the request.
Error changeInstance(const InstanceChange& change, ElasticNicInput& input, ElasticNicOutput& output) {
  if (input.Id.empty()) return Errorf("%s input Id is empty", change.check_prefix);
  if (input.InstanceId.empty()) return Errorf("%s input InstanceId is empty", change.check_prefix);
  if (Error err = CheckLocationAndAPISecret(input, kCredentialTexts)) return err;
  auto access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  if (change.log_request) LogInfo("request:%v", input);
  cloud::RequestIdResponse answer;
  if (Error err = client.Call(change.action,
                              NetworkInterfaceInstanceRequest{.NetworkInterfaceId = input.Id,
                                                              .InstanceId = input.InstanceId},
                              answer)) {
    // The format comes from the record and must hold exactly one placeholder, for the error text.
    LogError(change.failed_format, err.text());
    return err;
  }
  // Set before the wait, so the request id is in the output even if the wait times out. Since a
  // state is given, the true passed for exist has no effect on the poll.
  output.RequestId = answer.RequestId;
  return checkElasticNicState(client, input.Id, true, std::string(kAvailable));
}

Error attachElasticNic(ElasticNicInput& input, ElasticNicOutput& output) {
  return changeInstance(kAttach, input, output);
}

Error detachElasticNic(ElasticNicInput& input, ElasticNicOutput& output) {
  return changeInstance(kDetach, input, output);
}

}  // namespace

// Only an empty list means absence. A failed call comes back as an error even when it holds
// "ResourceNotFound", unlike in queryElasticNicInfo.
ErrorOr<std::optional<NetworkInterface>> queryElasticNicById(const cloud::Client& client, const std::string& id) {
  auto answer = describeElasticNic(client, id);
  if (!answer.ok()) return answer.error();
  // Not const, so that the one interface can be moved out of the answer instead of copied.
  std::vector<NetworkInterface>& set = answer->NetworkInterfaceSet;
  if (set.empty()) return std::optional<NetworkInterface>();
  if (set.size() > 1) return Error::Fail("more than one nic has been returned");
  return std::optional<NetworkInterface>(std::move(set.front()));
}

// Two modes: with a state, waits until the interface exists in exactly that state; with an empty
// state, waits until its existence equals exist. The timeout text follows the mode: "AVAILABLE"
// gives "to be AVAILABLE", an empty state with exist false gives "to be gone".
Error checkElasticNicState(const cloud::Client& client, const std::string& id, bool exist, const std::string& state) {
  const cloud::PollPlan plan{.count = kElasticNicStateQueries,
                             .interval = kElasticNicStateInterval,
                             .timeout = Format("wait elastic nic %s to be %s timeout", id,
                                               state.empty() ? (exist ? "existing" : "gone") : state)};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    auto nic = queryElasticNicById(client, id);
    // A failed query is returned as an error, not as false, which would stand for "not there yet".
    if (!nic.ok()) return nic.error();
    // has_value() is tested first because an absent interface has no State to read; in this mode
    // absence means waiting on, whatever exist says.
    if (!state.empty()) return nic->has_value() && (*nic)->State == state;
    return nic->has_value() == exist;
  });
}

// Each worker is paired with the text that takes the finished items at its "%v". The table is
// moved into the plugin, so further actions have to be added before the return.
std::unique_ptr<Plugin> NewElasticNicPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createElasticNic, "all elasticNics = %v are created"),
            "Creates an elastic network interface in a VPC subnet, or reuses the one named by id.");
  table.Add("terminate", MakeFrameAction(terminateElasticNic, "all elasticNics = %v are terminate"),
            "Deletes a network interface; one already gone counts as deleted, an attached one is refused.");
  table.Add("attach", MakeFrameAction(attachElasticNic, "all elasticNics = %v are attach"),
            "Attaches a network interface to a machine and waits until it is available again.");
  table.Add("detach", MakeFrameAction(detachElasticNic, "all elasticNics = %v are detach"),
            "Detaches a network interface from a machine and waits until it is available again.");
  return NewTablePlugin("ElasticNic plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
