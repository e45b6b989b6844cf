/*
 * Carries out the elastic IP actions and gathers them in one action table. The workers share no
 * state: each builds a client from its own input, calls the cloud and writes the result into the
 * output it was handed. Create and terminate look up a given id first, so create can reuse an
 * existing address and terminate can accept one already gone; after allocating, create also polls
 * until the new addresses have settled. Attach and detach make one call and return on its answer.
 * The two NAT gateway actions run through one routine, which starts a legacy task and polls it.
 */
#include "plugins/eip/eip.h"

#include <chrono>
#include <utility>

#include "cloud/api/vpc_nat_gateway.h"
#include "cloud/legacy_client.h"
#include "cloud/poll.h"
#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;

// The create wait: the cloud lists a new address as "CREATING" for a moment.
// One query a second, at most two minutes.
constexpr int kCreateQueries = 120;
constexpr std::chrono::seconds kCreateInterval{1};

// The task of a binding to a NAT gateway: 20 queries, 5 seconds apart.
constexpr int kNatTaskQueries = 20;
// 20 queries at 5 seconds make about 100 seconds of pauses, on top of the time the calls
// themselves take.
constexpr std::chrono::seconds kNatTaskInterval{5};

// The input is not const because the override joining writes the joined location and api_secret
// into its ProviderParams.
ErrorOr<CloudAccess> clientForInput(EIPInput& input) {
  return ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored);
}

EIPInfo InfoOf(const Address& address) { return EIPInfo{.EIP = address.AddressIp, .Id = address.AddressId}; }

// "address_count": empty means one; a text that is no decimal number gives 0,
// which the cloud then refuses.
std::int64_t addressCount(const std::string& text) {
  // The default covers the empty text alone: "" gives 1 and "3" gives 3, while "abc" gives 0 and
  // not 1.
  if (text.empty()) return 1;
  const ErrorOr<std::int64_t> n = Atoi(text);
  return n.ok() ? *n : 0;
}

// Lists the new addresses until none of them is "CREATING" any more.
Error waitEipsCreated(const cloud::Client& client, const std::vector<std::string>& ids, EIPOutput& output) {
  // The timeout text is computed from the two constants, 120 * 1 giving "after 120s, query eip
  // info timeout". count() is a bare number, so the "s" in the text holds only while the interval
  // is kept in seconds.
  const cloud::PollPlan plan{.count = kCreateQueries,
                             .interval = kCreateInterval,
                             .sleep_after_last = true,
                             .timeout = Format("after %vs, query eip info timeout",
                                               kCreateQueries * kCreateInterval.count())};
  // The lambda's answer steers the poll: false means not settled yet, true means done with the
  // output filled, and an error is a failed query.
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeAddressesResponse answer;
    if (Error err = client.Call("DescribeAddresses", DescribeAddressesRequest{.AddressIds = ids}, answer)) {
      return Errorf("query eip info meet error : %s", err.text());
    }
    // The ids were allocated a moment ago, so an empty list is reported as a failure and not taken
    // as a reason to wait longer.
    if (answer.AddressSet.empty()) return Error::Fail("after create eip can't get eip info");
    // One address still in creation holds back the whole list: with three addresses of which one
    // is "CREATING", the round ends here and the output stays untouched. Any other status counts
    // as settled.
    for (const Address& address : answer.AddressSet) {
      if (address.AddressStatus == "CREATING") return false;
    }
    // Filled from the last answer alone, after the whole list has passed the test above, so the
    // output never holds a partly created set.
    output.EIPS.clear();
    for (const Address& address : answer.AddressSet) output.EIPS.push_back(InfoOf(address));
    return true;
  });
}

// queryEipById with its failure logged, for create and terminate.
ErrorOr<std::optional<Address>> lookupEip(const cloud::Client& client, const std::string& id) {
  ErrorOr<std::optional<Address>> found = queryEipById(client, id);
  // An absent address is no failure: the empty optional passes without a log line, and the caller
  // decides what it means.
  if (!found.ok()) LogError("queryEipById meet error=%v", found.error());
  return found;
}

// bindnat and unbindnat: one legacy call that starts a task, and its poll.
struct NatBinding {
  // What differs between the two directions; bindingWithNat holds all the control flow. The views
  // own no text, and both callers pass string literals.
  std::string_view action;        // of the legacy API
  std::string_view checked_as;    // the name the checks' messages give
  std::string_view call_failure;  // the input's id and the call's error; empty: the error unchanged
  std::string_view task_failure;  // the task's "errorMsg"
  std::string_view timeout;
};

// The three field checks come before the client is built, and the first empty field decides the
// message. After that the order is fixed: the start call yields the TaskId that the poll needs.
Error bindingWithNat(EIPInput& input, EIPOutput& output, const NatBinding& binding) {
  if (input.Eip.empty()) return Errorf("%s param Eip is empty", binding.checked_as);
  if (input.NatId.empty()) return Errorf("%s param NatId is empty", binding.checked_as);
  if (input.VpcId.empty()) return Errorf("%s param VpcId is empty", binding.checked_as);
  ErrorOr<LegacyAccess<>> access = LegacyClientForInput(input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();

  cloud::legacy::TaskStartResponse started;
  const cloud::legacy::EipNatGatewayRequest request{
      .VpcId = input.VpcId, .NatId = input.NatId, .AssignedEipSet = {input.Eip}};
  // A text in call_failure must take two values in this order, the id and then the error; when it
  // is empty the error goes back as it came.
  if (Error err = access->client.Call(binding.action, request, started)) {
    return binding.call_failure.empty() ? err : Errorf(binding.call_failure, input.Id, err.text());
  }
  const cloud::legacy::TaskPlan plan{.queries = kNatTaskQueries,
                                     .interval = kNatTaskInterval,
                                     .failure = binding.task_failure,
                                     .timeout = std::string(binding.timeout)};
  cloud::legacy::DescribeVpcTaskResultResponse done;
  // Success means that the task itself has finished, not merely that it was started. The final
  // answer goes into done, which is not read further.
  if (Error err = cloud::legacy::PollTask(access->client, started.TaskId, plan, done)) return err;
  // Set after the poll, so a failed or timed-out task leaves RequestId as it was. The value comes
  // from legacyRequestId, not from either answer.
  output.RequestId = legacyRequestId;
  return {};
}

}  // namespace

cloud::Client CreateEIPClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return cloud::Client(cloud::kVpc, region, secret_id, secret_key);
}

// There are three outcomes to tell apart: an error, an empty optional for an empty list, and the
// address. Every failed call is an error here, even one whose text says that the id is unknown.
ErrorOr<std::optional<Address>> queryEipById(const cloud::Client& client, const std::string& id) {
  DescribeAddressesResponse answer;
  if (Error err = client.Call("DescribeAddresses", DescribeAddressesRequest{.AddressIds = {id}}, answer)) return err;
  if (answer.AddressSet.empty()) return std::optional<Address>();
  if (answer.AddressSet.size() > 1) return Errorf("describe eip[%v] return more than one address", id);
  return std::optional<Address>(answer.AddressSet.front());
}

Error createEIP(EIPInput& input, EIPOutput& output) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  // Without an id there is nothing to reuse, and the lookup is skipped.
  if (!input.Id.empty()) {
    const ErrorOr<std::optional<Address>> found = lookupEip(client, input.Id);
    if (!found.ok()) return found.error();
    // *found is the optional and **found the address in it. A hit ends the action with one entry
    // in EIPS, whatever address_count asks for, and RequestId is not set.
    if (*found) {
      LogInfo("the eip[%v] already is exist.", input.Id);
      output.EIPS = {InfoOf(**found)};
      return {};
    }
  }

  // Reached without an id, but also with an id the cloud does not list; the new addresses then get
  // ids of the cloud's choosing, not the one in the input.
  AllocateAddressesResponse allocated;
  if (Error err = client.Call("AllocateAddresses",
                              AllocateAddressesRequest{.AddressCount = addressCount(input.AddressCount)}, allocated)) {
    return Errorf("failed to CreateEIP, error=%s", err.text());
  }
  // Stored before the answer is judged, so the request id is in the output even when the list is
  // empty or the wait fails.
  output.RequestId = allocated.RequestId;
  if (allocated.AddressSet.empty()) return Error::Fail("allocate eip meet error, the return eip is zero");
  return waitEipsCreated(client, allocated.AddressSet, output);
}

Error terminateEIP(EIPInput& input, EIPOutput& output) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  if (!input.Id.empty()) {
    const ErrorOr<std::optional<Address>> found = lookupEip(client, input.Id);
    if (!found.ok()) return found.error();
    // Absence is success here, which lets a terminate be repeated: the second run finds nothing,
    // makes no release call and leaves RequestId unset.
    if (!*found) {
      LogInfo("the eip[%v] already is not exist.", input.Id);
      return {};
    }
  }
  cloud::RequestIdResponse released;
  if (Error err = client.Call("ReleaseAddresses", ReleaseAddressesRequest{.AddressIds = {input.Id}}, released)) {
    return Errorf("Failed to release EIP(Id=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = released.RequestId;
  return {};
}

// Returns as soon as the cloud accepts the call; unlike create, it does not wait for the address
// to change its status.
Error attachEIP(EIPInput& input, EIPOutput& output) {
  if (input.Id.empty()) return Error::Fail("EIPAttachAction param Id is empty");
  if (input.InstanceId.empty()) return Error::Fail("EIPAttachAction param InstanceId is empty");
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  cloud::RequestIdResponse answer;
  if (Error err = access->client.Call("AssociateAddress",
                                      AssociateAddressRequest{.AddressId = input.Id, .InstanceId = input.InstanceId},
                                      answer)) {
    return Errorf("Failed to attach EIP(Id=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = answer.RequestId;
  return {};
}

// The address id is enough to undo a binding, so InstanceId is neither checked nor sent.
Error detachEIP(EIPInput& input, EIPOutput& output) {
  if (input.Id.empty()) return Error::Fail("EIPDetachAction param Id is empty");
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  cloud::RequestIdResponse answer;
  if (Error err =
          access->client.Call("DisassociateAddress", DisassociateAddressRequest{.AddressId = input.Id}, answer)) {
    return Errorf("Failed to detach EIP(Id=%v), error=%s", input.Id, err.text());
  }
  output.RequestId = answer.RequestId;
  return {};
}

Error bindNatEIP(EIPInput& input, EIPOutput& output) {
  // The failure texts are the platform's, shared with the gateway's removal.
  return bindingWithNat(input, output,
                        {.action = "EipBindNatGateway",
                         .checked_as = "EIPBindNatAction",
                         .call_failure = "",
                         .task_failure = "terminateNatGateway execute failed, err = %v",
                         .timeout = "terminateNatGateway query result timeout"});
}

// Takes the same path as bindNatEIP, but a failed start call is wrapped in a text of its own that
// names the input's id.
Error unbindNatEIP(EIPInput& input, EIPOutput& output) {
  return bindingWithNat(input, output,
                        {.action = "EipUnBindNatGateway",
                         .checked_as = "EIPUnBindNatAction",
                         .call_failure = "Failed to unbind nat gateway (EIP Id=%v), error=%s",
                         .task_failure = "eip unbind nat gateway execute failed, err = %v",
                         .timeout = "eip unbind nat gateway query result timeout"});
}

// The names given to Add are the action names, so renaming one changes what callers must send. The
// table is moved into the plugin and must not be used here afterwards.
std::unique_ptr<Plugin> NewEIPPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createEIP, "all eip = %v are created"),
            "Allocates an elastic public IP address, or reuses the one named by id.");
  table.Add("terminate", MakeFrameAction(terminateEIP),
            "Releases an elastic IP address; one already gone counts as released.");
  table.Add("attach", MakeFrameAction(attachEIP), "Binds an elastic IP address to a machine instance.");
  table.Add("detach", MakeFrameAction(detachEIP), "Unbinds an elastic IP address from its machine instance.");
  table.Add("bindnat", MakeFrameAction(bindNatEIP),
            "Binds elastic IP addresses to a NAT gateway (legacy VPC API) and waits for the task.");
  table.Add("unbindnat", MakeFrameAction(unbindNatEIP),
            "Unbinds elastic IP addresses from a NAT gateway (legacy VPC API) and waits for the task.");
  return NewTablePlugin("EIP plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
