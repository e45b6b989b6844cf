#include "plugins/clb/clb.h"

#include <chrono>
#include <utility>

#include "cloud/api/clb_load_balancer.h"
#include "cloud/poll.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"

namespace skarvel {
namespace {

using namespace cloud::clb;

constexpr std::uint64_t kClbReady = 1;
// At 10 seconds each, 30 queries that are not ready sleep 300 seconds in all before the timeout.
constexpr int kClbReadyQueries = 30;
constexpr std::chrono::seconds kClbReadyInterval{10};

// Override joining; a malformed parameters text is not reported: the pairs
// before the bad part are used and the first cloud call fails instead.
template <class Input>
ErrorOr<CloudAccess> clientForInput(Input& input) {
  return ClientForInput(cloud::kClb, input, Joining::kOverride, Malformed::kIgnored);
}

Error createClbCheckParam(const CreateClbInput& input) {
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (input.Type.empty()) return Error::Fail("Type is empty");
  if (input.VpcId.empty()) return Error::Fail("VpcId is empty");
  // An empty translation marks an unknown type, so a type added to getLoadBalanceType is accepted
  // here too.
  if (getLoadBalanceType(input.Type).empty()) return Errorf("invalid lbType(%v)", input.Type);
  if (input.Type == "internal_lb" && input.SubnetId.empty()) return Error::Fail("SubnetId is empty");
  return {};
}

}  // namespace

cloud::Client createClbClient(const std::string& region, const std::string& secret_id, const std::string& secret_key) {
  return cloud::Client(cloud::kClb, region, secret_id, secret_key);
}

std::string getLoadBalanceType(const std::string& type) {
  if (type == "external_lb") return "OPEN";
  if (type == "internal_lb") return "INTERNAL";
  return "";
}

// The result has three states: an error when the call failed, an empty optional when the id is
// unknown, and a filled one when it exists. Test ok() before looking at the optional.
ErrorOr<std::optional<ClbDetail>> queryClbDetailById(const cloud::Client& client, const std::string& id) {
  DescribeLoadBalancersResponse answer;
  const DescribeLoadBalancersRequest request{.LoadBalancerIds = {id}, .Offset = 0, .Limit = 1};
  if (Error err = client.Call("DescribeLoadBalancers", request, answer)) return err;
  if (answer.LoadBalancerSet.empty()) return std::optional<ClbDetail>();
  const LoadBalancer& lb = answer.LoadBalancerSet.front();
  // A load balancer may be listed without an address, hence the guard around front().
  return std::optional<ClbDetail>(ClbDetail{.Id = id,
                                            .Vip = lb.LoadBalancerVips.empty() ? "" : lb.LoadBalancerVips.front(),
                                            .Status = lb.Status,
                                            .Name = lb.LoadBalancerName});
}

ErrorOr<ClbDetail> waitClbReady(const cloud::Client& client, const std::string& id) {
  const cloud::PollPlan plan{.count = kClbReadyQueries,
                             .interval = kClbReadyInterval,
                             .sleep_after_last = true,
                             .timeout = Format("wait lb(%s) ready timeout", id)};
  ClbDetail ready;
  const Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    ErrorOr<std::optional<ClbDetail>> found = queryClbDetailById(client, id);
    if (!found.ok()) return found.error();
    // Absence ends the wait at once instead of counting as not ready.
    if (!*found) return Errorf("lb(%s) not found", id);
    if ((*found)->Status != kClbReady) return false;
    // The first star opens the ErrorOr, the second the optional. The details are kept outside the
    // lambda because the probe itself can answer only true or false.
    ready = std::move(**found);
    return true;
  });
  if (err) return err;
  return ready;
}

// The client is built before the fields are checked, so an input wrong in both ways gets the
// client's error.
Error createClb(CreateClbInput& input, CreateClbOutput& output) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;
  if (Error err = createClbCheckParam(input)) return err;
  const std::string lb_type = getLoadBalanceType(input.Type);

  if (!input.Id.empty()) {
    const ErrorOr<std::optional<ClbDetail>> found = queryClbDetailById(client, input.Id);
    if (!found.ok()) return found.error();
    // An existing load balancer is answered as it stands, without comparing its type or waiting
    // for readiness, so Vip can be empty. An id that is not found falls through to a purchase, and
    // the output then carries a new id.
    if (*found) {
      output.Id = input.Id;
      output.Vip = (*found)->Vip;
      return {};
    }
  }

  CreateLoadBalancerRequest request{.LoadBalancerType = lb_type, .Forward = 1, .VpcId = input.VpcId};
  if (!input.Name.empty()) request.LoadBalancerName = input.Name;
  // A subnet given for an external load balancer is left out of the request.
  if (input.Type == "internal_lb") request.SubnetId = input.SubnetId;
  CreateLoadBalancerResponse created;
  if (Error err = client.Call("CreateLoadBalancer", request, created)) return err;
  // Guards the front() below, which is undefined on an empty list.
  if (created.LoadBalancerIds.empty()) return Error::Fail("createClb Response do not have lb id");

  // The new id is answered even when the wait fails, so that a create sent
  // again with it reuses this load balancer instead of buying another.
  output.Id = created.LoadBalancerIds.front();
  ErrorOr<ClbDetail> ready = waitClbReady(client, output.Id);
  if (!ready.ok()) return ready.error();
  output.Vip = ready->Vip;
  return {};
}

Error terminateClb(TerminateClbInput& input, TerminateClbOutput& /*output*/) {
  ErrorOr<CloudAccess> access = clientForInput(input);
  if (!access.ok()) return access.error();
  if (input.Id.empty()) return Error::Fail("empty input id");
  if (Error err = CheckLocationAndAPISecret(input)) return err;

  const ErrorOr<std::optional<ClbDetail>> found = queryClbDetailById(access->client, input.Id);
  if (!found.ok()) return found.error();
  // Absence is success, so a terminate can be repeated after the load balancer is gone.
  if (!*found) {
    LogInfo("lb[%v] is not existed.", input.Id);
    return {};
  }
  DeleteLoadBalancerResponse deleted;
  if (Error err = access->client.Call("DeleteLoadBalancer", DeleteLoadBalancerRequest{.LoadBalancerIds = {input.Id}},
                                      deleted)) {
    LogError("deleteLoadBalancer failed err=%v", err);
    return err;
  }
  return {};
}

std::unique_ptr<Plugin> NewClbPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createClb),
            "Creates a public or VPC-internal load balancer (or reuses the one named by id), waits until it is ready, "
            "answers its virtual IP.");
  table.Add("terminate", MakeFrameAction(terminateClb), "Deletes a load balancer; one already gone counts as deleted.");
  return NewTablePlugin("clb plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
