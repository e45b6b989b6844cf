/*
 * Creates and removes NAT gateways together with their public addresses. The gateway itself is
 * created, looked up and deleted through the legacy VPC client, while its addresses are listed and
 * released through separately built clients. Creation stores the new gateway id in the output,
 * then polls the account's addresses until one is bound to that id. Removal runs in a fixed order:
 * read the address ids from the gateway, delete it, wait for the task, release the addresses. No
 * state is kept between calls.
 */
#include "plugins/nat_gateway/nat_gateway.h"

#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>

#include "cloud/api/vpc_eip.h"
#include "cloud/api/vpc_nat_gateway.h"
#include "cloud/poll.h"
#include "core/format.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/helpers.h"
#include "plugins/common/lookup.h"
#include "plugins/eip/eip.h"
#include "plugins/vpc/vpc.h"

namespace skarvel {
namespace {

using namespace cloud::vpc;
using cloud::legacy::VpcClient;

// The address wait: 21 queries, 10 seconds after each that finds no match.
constexpr int kAddressQueries = 21;
// Also part of the timeout text, as 21 * 10 = 210 seconds.
constexpr std::chrono::seconds kAddressInterval{10};
// Pages after the first (which the cloud cuts at 20 addresses) ask for its maximum.
constexpr std::int64_t kAddressPage = 100;

constexpr int kDeleteTaskQueries = 20;
constexpr std::chrono::seconds kDeleteTaskInterval{10};

// MaxConcurrent and BandWidth are only checked for presence here. Their number format is checked
// in createNatGateway after the lookup for reuse, so "abc" passes this function and matters only
// when a gateway is really created.
Error createCheckParam(const NatGatewayInput& input) {
  if (input.VpcId.empty()) return Error::Fail("natGatewayCreateAction input vpcId is empty");
  if (input.Name.empty()) return Error::Fail("natGatewayCreateAction input name is empty");
  if (input.Guid.empty()) return Error::Fail("natGatewayCreateAction input guid is empty");
  if (input.MaxConcurrent.empty()) return Error::Fail("natGatewayCreateAction input maxConcurrent is empty");
  if (input.BandWidth.empty()) return Error::Fail("natGatewayCreateAction input bandWidth is empty");
  return {};
}

Error terminateCheckParam(const NatGatewayInput& input) {
  if (input.Id.empty()) return Error::Fail("natGatewayTerminateAction input natGateway is empty");
  if (input.Guid.empty()) return Error::Fail("natGatewayTerminateAction input guid is empty");
  if (input.VpcId.empty()) return Error::Fail("natGatewayTerminateAction input vpcId is empty");
  return {};
}

// The most pages one pass reads for a listing of total addresses: the pages
// of kAddressPage it takes, and one for the shorter first page.
std::int64_t addressPagesFor(std::int64_t total) {
  if (total < 0) total = 0;
  // For 250 addresses this gives 2 + 1 + 1 = 4 pages, read as 20, 100, 100 and 30. An exact 200
  // gives 2 + 0 + 1 = 3, and zero still allows the first page.
  return total / kAddressPage + (total % kAddressPage != 0 ? 1 : 0) + 1;
}

// Whether one pass over the account's addresses finds the gateway's, bound;
// fills the output then. The first page is asked for without paging, the
// rest page by page. A pass ends at an empty page, once TotalCount addresses
// are listed, at a page that lists no address this pass has not seen yet (a
// cloud that ignores Offset repeats a page), and after the pages the first
// page's TotalCount needs: a listing that never ends is not followed.
ErrorOr<bool> findGatewayAddress(const cloud::Client& client, const std::string& gateway_id, NatGatewayOutput& output) {
  DescribeAddressesRequest request;
  std::int64_t listed = 0;
  std::int64_t max_pages = 1;
  // Belongs to one pass. The next poll round starts with an empty set, so addresses listed in an
  // earlier round are not taken for a repeated page.
  std::unordered_set<std::string> seen_ids;
  for (std::int64_t page = 1;; ++page) {
    DescribeAddressesResponse answer;
    if (Error err = client.Call("DescribeAddresses", request, answer)) {
      return Errorf("query eip info meet error : %s", err.text());
    }
    for (const Address& address : answer.AddressSet) {
      // Both conditions are needed: an address can already name the gateway while its status is
      // not yet BIND, and then the poll has to go on.
      if (address.AddressStatus == "BIND" && address.InstanceId == gateway_id) {
        output.Eip = address.AddressIp;
        output.EipId = address.AddressId;
        return true;
      }
    }
    bool added = false;
    // The insert stands to the left of || so that it runs for each address; the other way round,
    // ids after the first new one would not be recorded.
    for (const Address& address : answer.AddressSet) added = seen_ids.insert(address.AddressId).second || added;
    // Fixed by the first page alone, so a TotalCount that grows during the pass cannot lengthen
    // it.
    if (page == 1) max_pages = addressPagesFor(answer.TotalCount);
    listed += static_cast<std::int64_t>(answer.AddressSet.size());
    if (!added || listed >= answer.TotalCount || page >= max_pages) return false;
    // Counts what was really listed, not page numbers, since the first page is shorter: offsets
    // run 0, 20, 120 when the pages are full.
    request.Offset = listed;
    request.Limit = kAddressPage;
  }
}

}  // namespace

ErrorOr<std::optional<NatGatewayOutput>> queryNatGatewayInfo(const VpcClient& client, const NatGatewayInput& input) {
  cloud::legacy::DescribeNatGatewayResponse answer;
  if (Error err = client.Call("DescribeNatGateway", cloud::legacy::DescribeNatGatewayRequest{.NatId = input.Id},
                              answer)) {
    return err;
  }
  if (answer.Data.empty()) return std::optional<NatGatewayOutput>();
  if (answer.Data.size() > 1) return MoreThanOneFound("natgateway", input.Id);
  // The cloud's answer only proves that the gateway exists; the guid, id and address fields are
  // copied from the input.
  NatGatewayOutput found;
  found.Guid = input.Guid;
  found.Id = input.Id;
  found.Eip = input.Eip;
  found.EipId = input.EipId;
  found.RequestId = legacyRequestId;
  return std::optional<NatGatewayOutput>(std::move(found));
}

ErrorOr<std::vector<std::string>> getNatGatewayEips(const std::string& provider_params, const std::string& id) {
  if (id.empty()) return Error::Fail("natGatewayId is empty");
  ErrorOr<CloudAccess> access = ClientForParams(CreateVpcClient, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  DescribeNatGatewaysResponse answer;
  if (Error err = access->client.Call("DescribeNatGateways", DescribeNatGatewaysRequest{.NatGatewayIds = {id}},
                                      answer)) {
    return err;
  }
  if (answer.TotalCount != 1) return Errorf("query natgateway(%s) get %v result not one", id, answer.TotalCount);
  // TotalCount can be 1 while the set is empty, and front() on an empty vector is undefined
  // behaviour.
  if (answer.NatGatewaySet.empty()) return Errorf("query natgateway(%s) get %v result not one", id, 0);
  std::vector<std::string> ids;
  for (const NatGatewayAddress& address : answer.NatGatewaySet.front().PublicIpAddressSet) {
    ids.push_back(address.AddressId);
  }
  return ids;
}

Error deleteNatGatewayEips(const std::string& provider_params, const std::vector<std::string>& ids) {
  ErrorOr<CloudAccess> access = ClientForParams(CreateEIPClient, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  cloud::RequestIdResponse answer;
  return access->client.Call("ReleaseAddresses", ReleaseAddressesRequest{.AddressIds = ids}, answer);
}

Error createNatGateway(NatGatewayInput& input, NatGatewayOutput& output) {
  if (Error err = createCheckParam(input)) return err;
  ErrorOr<LegacyAccess<>> access = LegacyClientForInput(input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const VpcClient& client = access->client;

  // A given id that the cloud still lists is reused, and the address fields are echoed from the
  // input without a query. If the id is not found, creation goes on and output.Id receives the new
  // gateway's id.
  if (!input.Id.empty()) {
    const ErrorOr<std::optional<NatGatewayOutput>> found = queryNatGatewayInfo(client, input);
    if (!found.ok()) return found.error();
    if (*found) {
      output.Id = input.Id;
      output.Eip = input.Eip;
      output.EipId = input.EipId;
      return {};
    }
  }

  const ErrorOr<std::int64_t> max_concurrent =
      SignedDecimalCheck(input.MaxConcurrent, "wrong MaxConcurrent string. error=%v");
  if (!max_concurrent.ok()) return max_concurrent.error();
  const ErrorOr<std::int64_t> bandwidth = SignedDecimalCheck(input.BandWidth, "wrong BandWidth string. error=%v");
  if (!bandwidth.ok()) return bandwidth.error();

  cloud::legacy::CreateNatGatewayRequest request{.VpcId = input.VpcId,
                                                 .NatName = input.Name,
                                                 .MaxConcurrent = *max_concurrent,
                                                 .Bandwidth = *bandwidth,
                                                 .AutoAllocEipNum = 1};
  if (!input.AssignedEipSet.empty()) request.AssignedEipSet = {input.AssignedEipSet};
  cloud::legacy::CreateNatGatewayResponse created;
  if (Error err = client.Call("CreateNatGateway", request, created)) return err;
  if (!created.NatGatewayId) return {};
  output.RequestId = legacyRequestId;
  output.Id = *created.NatGatewayId;

  // The gateway exists from here on. If building this client or the wait below fails, the error is
  // returned with output.Id already set.
  ErrorOr<CloudAccess> addresses = ClientForParams(CreateEIPClient, input.ProviderParams, Malformed::kIgnored);
  if (!addresses.ok()) return addresses.error();
  const cloud::PollPlan plan{
      .count = kAddressQueries,
      .interval = kAddressInterval,
      .sleep_after_last = true,
      .timeout = Format("after %vs, query nat eip info timeout", kAddressQueries * kAddressInterval.count())};
  // The gateway id is passed as a reference into the same output the probe fills; this works
  // because findGatewayAddress writes only Eip and EipId.
  return cloud::Poll(plan, [&] { return findGatewayAddress(addresses->client, output.Id, output); });
}

Error terminateNatGateway(NatGatewayInput& input, NatGatewayOutput& output) {
  if (Error err = terminateCheckParam(input)) return err;
  ErrorOr<LegacyAccess<>> access = LegacyClientForInput(input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const VpcClient& client = access->client;

  const ErrorOr<std::optional<NatGatewayOutput>> found = queryNatGatewayInfo(client, input);
  if (!found.ok()) return found.error();
  // A gateway that is already gone counts as removed, and no delete request is sent.
  if (!*found) {
    output.RequestId = legacyRequestId;
    output.Id = input.Id;
    return {};
  }
  // The address ids are taken before the gateway goes.
  const ErrorOr<std::vector<std::string>> eips = getNatGatewayEips(input.ProviderParams, input.Id);
  if (!eips.ok()) return eips.error();

  cloud::legacy::TaskStartResponse deleted;
  if (Error err = client.Call("DeleteNatGateway",
                              cloud::legacy::DeleteNatGatewayRequest{.VpcId = input.VpcId, .NatId = input.Id},
                              deleted)) {
    return err;
  }
  const cloud::legacy::TaskPlan plan{
      .queries = kDeleteTaskQueries,
      .interval = kDeleteTaskInterval,
      .failure = "terminateNatGateway execute failed, err = %v",
      .timeout = Format("after %vs terminateNatGateway query result timeout",
                        kDeleteTaskQueries * kDeleteTaskInterval.count())};
  cloud::legacy::DescribeVpcTaskResultResponse done;
  // Releasing waits for the end of the removal task, because the addresses are held by the gateway
  // until then. If the task fails or times out, they are not released.
  if (Error err = cloud::legacy::PollTask(client, deleted.TaskId, plan, done)) return err;

  // The cloud refuses a ReleaseAddresses without an address (AddressIds is
  // required): a gateway that held none has nothing left to release.
  const Error released = eips->empty() ? Error{} : deleteNatGatewayEips(input.ProviderParams, *eips);
  // Filled in even when the release failed, as the gateway itself is gone by now; the release
  // error is still returned.
  output.RequestId = legacyRequestId;
  output.Id = input.Id;
  return released;
}

std::unique_ptr<Plugin> NewNatGatewayPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createNatGateway, "all natGateways = %v are created"),
            "Creates a NAT gateway in a VPC (legacy VPC API) with one new address, and waits until the address is "
            "bound to it.");
  table.Add("terminate", MakeFrameAction(terminateNatGateway),
            "Removes a NAT gateway, waits for the removal task, then releases the addresses it held.");
  return NewTablePlugin("NatGateway plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
