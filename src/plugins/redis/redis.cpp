/*
 * Buys, reuses and destroys managed Redis instances, one per input. A create settles all that can
 * fail for free first: password, client, security groups, the lookup by id, the zone table and the
 * number fields. Only then does it place the order, and it waits in one of two ways, on the
 * instance's status if the purchase named an instance, on the order if it did not. Both ways meet
 * in a final lookup that supplies address and port. A delete lists the instance, destroys it,
 * pauses and cleans it up. Outputs are filled step by step, so a failed action still shows how far
 * it came.
 */
#include "plugins/redis/redis.h"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/api/cvm_zone.h"
#include "cloud/poll.h"
#include "cloud/wait.h"
#include "core/format.h"
#include "core/numbers.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"
#include "plugins/common/helpers.h"
#include "plugins/utils/password.h"

namespace skarvel {
namespace {

using namespace cloud::redis;

// The status wait sleeps after its last query too, so it gives up after 20 x 5 s = 100 s plus the
// time of the calls.
constexpr int kStatusQueries = 20;
constexpr std::chrono::seconds kStatusInterval{5};
// The wait on an order lasts longer: 2 s before the first query, then 20 x 10 s, so about 202 s
// plus the time of the calls.
constexpr int kDealQueries = 20;
constexpr std::chrono::seconds kDealFirstSleep{2};
constexpr std::chrono::seconds kDealInterval{10};
// The cloud refuses to clean up an instance in the moments after its destroy.
constexpr std::chrono::seconds kCleanUpPause{3};
constexpr std::string_view kAvailable = "AVAILABLE";

// The comma goes in front of an item once there is text before it: {"a", "b"} gives "a,b", a
// single item stays bare, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The purchase, filled in the cloud's order; every failure comes before
// anything is bought.
ErrorOr<CreateInstancesRequest> purchaseOf(const RedisInput& input, const std::string& password,
                                           const std::map<std::string, std::uint64_t>& zones,
                                           const std::string& zone_name, std::vector<std::string> security_groups) {
  CreateInstancesRequest request;
  // The table holds only zones listed as available, so a misspelt zone and one that is closed at
  // the moment end in the same error.
  const auto zone = zones.find(zone_name);
  if (zone == zones.end()) return Error::Fail("not found available zone info");
  request.ZoneId = zone->second;

  // The cloud takes sizes, periods and type ids as unsigned numbers.
  const ErrorOr<std::uint64_t> type_id = ExactUnsignedDecimalCheck(input.TypeID, "wrong TypeID string. %v");
  if (!type_id.ok()) return type_id.error();
  request.TypeId = *type_id;

  const ErrorOr<std::uint64_t> mem_size = UnsignedDecimalCheck(input.MemSize, "wrong MemSize string. %v");
  if (!mem_size.ok()) return mem_size.error();
  request.MemSize = *mem_size;

  // Fixed at one, since the create that follows tracks and returns a single instance.
  request.GoodsNum = 1;
  request.SecurityGroupIdList = std::move(security_groups);

  // The input's Period is parsed for "PREPAID" alone. With "POSTPAID_BY_HOUR" a Period of "abc" is
  // never looked at and 1 is sent.
  request.Period = 1;
  if (input.BillingMode == "PREPAID") {
    const ErrorOr<std::uint64_t> period = UnsignedDecimalCheck(input.Period, "wrong Period string. %v");
    if (!period.ok()) return period.error();
    request.Period = *period;
  }

  request.InstanceName = input.InstanceName;
  request.Password = password;
  // The match is exact, as is the Period test above, so the two agree: "prepaid" in lower case
  // misses both and is sent as mode 0 with period 1.
  const auto mode = RedisBillingModes().find(input.BillingMode);
  request.BillingMode = mode == RedisBillingModes().end() ? 0 : mode->second;
  // Left unset rather than sent as empty text when the input names no network.
  if (!input.VpcID.empty()) request.VpcId = input.VpcID;
  if (!input.SubnetID.empty()) request.SubnetId = input.SubnetID;
  return request;
}

}  // namespace

// The table is built by the first call and lives until the program ends, so callers may keep the
// reference. std::less<> lets a lookup take any string type without making a std::string.
const std::map<std::string, std::int64_t, std::less<>>& RedisBillingModes() {
  static const std::map<std::string, std::int64_t, std::less<>> modes = {{"POSTPAID_BY_HOUR", 0},
                                                                         {"PREPAID", kPrepaid}};
  return modes;
}

ErrorOr<std::map<std::string, std::uint64_t>> GetAvaliableZoneInfo(const std::string& region,
                                                                   const std::string& secret_id,
                                                                   const std::string& secret_key) {
  // Zones come from another cloud service than Redis, hence a separate client built from the same
  // region and credentials.
  const cloud::Client client(cloud::kCvm, region, secret_id, secret_key);
  cloud::cvm::DescribeZonesResponse answer;
  if (Error err = client.Call("DescribeZones", cloud::cvm::DescribeZonesRequest{}, answer)) {
    LogError("failed to get availablezone list, error=%s", err);
    return err;
  }
  // Fails only when the service reports no zones at all. If it reports some but none is available,
  // the result is an empty map, and the purchase then fails for want of its zone.
  if (answer.TotalCount == 0) return Error::Fail("availablezone count is zero");
  std::map<std::string, std::uint64_t> zones;
  for (const cloud::cvm::ZoneInfo& zone : answer.ZoneSet) {
    if (zone.ZoneState != kAvailable) continue;
    const ErrorOr<std::uint64_t> id = ParseUint(zone.ZoneId);
    zones[zone.Zone] = id.ok() ? *id : 0;
  }
  return zones;
}

ErrorOr<std::optional<Instance>> queryRedisInstancesInfo(const cloud::Client& client, const std::string& id) {
  DescribeInstancesResponse answer;
  // A limit above one lets a second match show up in the answer, which OneFound needs in order to
  // report it.
  const DescribeInstancesRequest request{.Limit = 10, .Offset = 0, .InstanceId = id};
  if (Error err = client.Call("DescribeInstances", request, answer)) {
    LogError("query redis instance info meet error: %s", err);
    return err;
  }
  return OneFound(answer.InstanceSet, "redis instance", id);
}

// Used when the purchase itself named the instance. The id is therefore expected to be known to
// the cloud, and an empty list is an error here, not a reason to keep waiting.
Error waitRedisRunning(const cloud::Client& client, const std::string& id) {
  const cloud::PollPlan plan{.count = kStatusQueries,
                             .interval = kStatusInterval,
                             .sleep_after_last = true,
                             .timeout = Format("get redis instance %s timeout ", id)};
  // Serves the log only and counts from 0, so the twentieth query is logged as 19; the limit is
  // kept by the plan.
  int query = 0;
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeInstancesResponse answer;
    if (Error err = client.Call("DescribeInstances", DescribeInstancesRequest{.InstanceId = id}, answer)) {
      LogError("client DescribeInstances %v", err);
      return err;
    }
    if (answer.InstanceSet.empty()) return Errorf("get redis instance %s fail,response have no instance item ", id);
    const std::int64_t status = answer.InstanceSet.front().Status;
    LogInfo("get redis instance %s,count: %d, status: %d ", id, query++, status);
    return status == kInstanceRunning;
  });
}

ErrorOr<std::string> waitForRedisInstancesCreationToFinish(const cloud::Client& client, const std::string& deal_id) {
  const cloud::PollPlan plan{.count = kDealQueries,
                             .interval = kDealInterval,
                             .first_sleep = kDealFirstSleep,
                             .sleep_after_last = true,
                             // A deal just made may be unknown for a moment: the first
                             // query may fail or find nothing; a later one may not.
                             .failed = cloud::OnFailedProbe::kRetriedFirst,
                             .timeout = "waitForRedisInstancesCreationToFinish timeout",
                             .empty_first_waits = true,
                             .empty_failure = Format("the redis (dealid = %v) not found", deal_id)};
  // Filled by the probe through its reference capture, and only when the order is delivered. It
  // stays empty on the other outcomes.
  std::vector<std::string> ids;
  Error err = cloud::Poll(plan, cloud::StepProbe([&]() -> ErrorOr<cloud::Probed> {
    DescribeInstanceDealDetailResponse answer;
    if (Error call = client.Call("DescribeInstanceDealDetail", DescribeInstanceDealDetailRequest{.DealIds = {deal_id}},
                                 answer)) {
      return Errorf("call DescribeInstanceDealDetail with dealid = %v meet error = %v", deal_id, call);
    }
    // Kept apart from "not yet" because the plan treats it differently: an order missing on the
    // first query is waited for, one missing later fails with empty_failure.
    if (answer.DealDetails.empty()) return cloud::Probed::kEmpty;
    const DealDetail& deal = answer.DealDetails.front();
    // Any status but delivered means another round, so an order that never gets there ends in the
    // timeout.
    if (deal.Status != kDealDelivered) return cloud::Probed::kNotYet;
    ids = deal.InstanceIds;
    return cloud::Probed::kDone;
  }));
  if (err) return err;
  // A delivered deal that names no instance would send the final lookup out
  // with an empty id, which matches instances that are not this one.
  if (ids.empty()) return Errorf("the redis (dealid = %v) was delivered without an instance", deal_id);
  // An order for one instance yields its bare id, which createRedis uses directly as the
  // InstanceId of its final lookup.
  return joined(ids);
}

Error createRedis(RedisInput& input, RedisOutput& output) {
  // Set before the first check, so that a failed output still tells which instance was meant.
  // Reuse below replaces it with the name the cloud holds.
  output.InstanceName = input.InstanceName;
  // The cipher text handed back is keyed by the guid and the seed, so neither
  // may be empty when there is a password.
  const ErrorOr<std::string> password =
      PlainUserPassword(input.Guid, input.Seed, input.Password, EmptySeed::kRefused);
  if (!password.ok()) return password.error();

  ErrorOr<CloudAccess> access = ClientForInput(cloud::kRedis, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;
  const ProviderParams& params = access->params;

  // Parsed ahead of all cloud calls, so a list that cannot be read stops the create before a
  // lookup or a purchase.
  auto [security_groups, list_err] = GetArrayFromString(input.SecurityGroupIds, kRealSize, 0);
  if (list_err) return list_err;

  // Reuse hands back the address and name that the cloud reports, and leaves RequestId, DealID and
  // Password empty because nothing was bought. An id the cloud does not list is no error: the
  // create goes on and buys an instance, which gets an id of the cloud's own. A failed lookup does
  // stop it, as buying then could double an instance that exists.
  if (!input.ID.empty()) {
    const auto found = queryRedisInstancesInfo(client, input.ID);
    if (!found.ok()) return found.error();
    if (*found) {
      output.ID = input.ID;
      output.Vip = (*found)->WanIp;
      output.Port = std::to_string((*found)->Port);
      output.InstanceName = (*found)->InstanceName;
      return {};
    }
  }

  const auto zones =
      GetAvaliableZoneInfo(ParamOf(params, "Region"), ParamOf(params, "SecretID"), ParamOf(params, "SecretKey"));
  if (!zones.ok()) return zones.error();
  for (const auto& [name, id] : *zones) LogInfo("zone : %s", name);

  // The last step that can refuse the input for free; the call after it spends money.
  const ErrorOr<CreateInstancesRequest> request =
      purchaseOf(input, *password, *zones, ParamOf(params, "AvailableZone"), std::move(security_groups));
  if (!request.ok()) return request.error();

  CreateInstancesResponse created;
  if (Error err = client.Call("CreateInstances", *request, created)) return err;
  LogInfo("create redis instance response = %v", created.RequestId);
  LogInfo("new redis instance dealid = %v", created.DealId);
  LogInfo("new redis instance instance ids length = %v", created.InstanceIds.size());
  // Bought: from here on a failing output names the deal, and the instance
  // once it is known, so that the platform can find what it pays for.
  output.DealID = created.DealId;

  std::string id;
  // The purchase may answer with only an order number. The instance's id must then be fetched from
  // the order, while an id in the answer allows polling the instance itself.
  if (created.InstanceIds.empty()) {
    ErrorOr<std::string> ids = waitForRedisInstancesCreationToFinish(client, created.DealId);
    if (!ids.ok()) return ids.error();
    id = std::move(*ids);
    output.ID = id;
  } else {
    id = created.InstanceIds.front();
    // Stored before the wait, so that a timeout or a failed query still leaves the id of the paid
    // instance in the output.
    output.ID = id;
    LogInfo("new redis instance instance ids 1 = %v", id);
    if (Error err = waitRedisRunning(client, id)) {
      LogError("get redis instance info meet error: %s", err);
      return err;
    }
  }

  DescribeInstancesResponse answer;
  // Neither wait hands back an address, so both paths need this query for Vip and Port.
  if (Error err = client.Call("DescribeInstances", DescribeInstancesRequest{.InstanceId = id}, answer)) {
    LogError("query redis instance info meet error: %s", err);
    return err;
  }
  if (answer.InstanceSet.empty()) return Errorf("not query the new redis instance[%v]", id);
  LogInfo("create redis done ");
  // The request id kept is the purchase's, and it appears only once the instance was found.
  output.RequestId = created.RequestId;
  output.Vip = answer.InstanceSet.front().WanIp;
  output.Port = std::to_string(answer.InstanceSet.front().Port);
  // The plain password never goes into the output, only its cipher text. Password stays empty if
  // the input had none.
  if (!input.Password.empty()) {
    ErrorOr<std::string> cipher = UserPasswordCipherText(input.Guid, input.Seed, *password);
    if (!cipher.ok()) return cipher.error();
    output.Password = std::move(*cipher);
  }
  return {};
}

Error deleteRedis(RedisDeleteInput& input, RedisDeleteOutput& output) {
  // Comes before the checks, so that a refused input is still answered with its id.
  output.ID = input.ID;
  // The checks form a chain in which the first failure wins: once check holds an error, the later
  // tests are skipped. An input lacking both guid and id reports the guid. Collecting the error in
  // one variable gives all of them the same log line below.
  Error check;
  if (input.Guid.empty()) check = Error::Fail("RedisDeleteAction input guid is empty");
  if (!check) {
    check = CheckLocationAndAPISecret(input, {.location_empty = "RedisDeleteAction input Location is empty",
                                              .secret_empty = "RedisDeleteAction input APISecret is empty"});
  }
  if (!check && input.ID.empty()) check = Error::Fail("RedisDeleteAction input id is empty");
  if (check) {
    LogError("Delete redis check param error %v ", check);
    return check;
  }

  ErrorOr<CloudAccess> access = ClientForInput(cloud::kRedis, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  // One query answers two questions: whether the instance still exists, and which billing mode it
  // has. The delete input carries no billing mode, so the cloud's record has to supply it.
  DescribeInstancesResponse listed;
  if (Error err = client.Call("DescribeInstances", DescribeInstancesRequest{.InstanceId = input.ID}, listed)) {
    LogError("query redis instance with id:%s error=%v ", input.ID, err);
    return err;
  }
  // Makes a repeated delete succeed. RequestId stays empty in that case, as no destroy call was
  // made.
  if (listed.InstanceSet.empty()) {
    LogInfo("redis instance with id:%s already deleted ", input.ID);
    return {};
  }

  // Each billing mode has its own destroy call. Every value other than kPrepaid takes the postpaid
  // one.
  const char* destroy =
      listed.InstanceSet.front().BillingMode == kPrepaid ? "DestroyPrepaidInstance" : "DestroyPostpaidInstance";
  cloud::RequestIdResponse destroyed;
  if (Error err = client.Call(destroy, InstanceIdRequest{.InstanceId = input.ID}, destroyed)) {
    LogError("Delete redis instance:%s error=%v ", input.ID, err);
    return err;
  }
  // Stored already here so that a failed clean-up still leaves the id of the destroy request; a
  // successful clean-up replaces it with its own.
  output.RequestId = destroyed.RequestId;

  // Blocks the calling thread for 3 s. Without the pause the clean-up below would come too early
  // and be refused, and the whole delete would fail after the destroy had gone through.
  cloud::SleepFor(kCleanUpPause);
  cloud::RequestIdResponse cleaned;
  if (Error err = client.Call("CleanUpInstance", InstanceIdRequest{.InstanceId = input.ID}, cleaned)) {
    LogError("Delete redis cleanup instance:%s error %v ", input.ID, err);
    return err;
  }
  output.RequestId = cleaned.RequestId;
  return {};
}

std::unique_ptr<Plugin> NewRedisPlugin() {
  RedisBillingModes();  // made here, at start-up, before any request reads it
  ActionTable table;
  table.Add("create", MakeFrameAction(createRedis, "all rediss = %v are created"),
            "Buys a Redis instance in the zone of the provider parameters (or reuses the one named by id) and waits "
            "for it.");
  table.Add("delete", MakeFrameAction(deleteRedis, "all rediss = %v are delete"),
            "Destroys a Redis instance by the call of its billing mode and cleans it up; one no longer listed counts "
            "as deleted.");
  return NewTablePlugin("Redis plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
