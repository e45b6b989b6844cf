#include "plugins/mariadb/mariadb.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/api/mariadb_instance.h"
#include "cloud/poll.h"
#include "core/format.h"
#include "core/secrets.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/helpers.h"
#include "plugins/utils/password.h"

namespace skarvel {
namespace {

using namespace cloud::mariadb;

// The sleeps alone bound each wait: 180 queries at 10 s are 30 minutes for an order, 360 are an
// hour for a status, and 90 are 15 minutes for a flow. The calls' own time comes on top, and one
// input passes through several of these waits in turn.
constexpr std::chrono::seconds kMariadbPollInterval{10};
constexpr int kOrderQueries = 180;
constexpr int kStatusQueries = 360;
constexpr int kFlowQueries = 90;

// The account every instance is handed over with: any host, all databases,
// read and write.
constexpr std::string_view kAccountHost = "%";
constexpr std::string_view kAllDatabases = "*";
// The account's privileges, in the order sent.
constexpr std::array<std::string_view, 22> kAccountPrivileges = {
    "ALTER", "ALTER ROUTINE", "CREATE", "CREATE ROUTINE", "CREATE TEMPORARY TABLES", "CREATE VIEW",
    "DELETE", "DROP", "EVENT", "EXECUTE", "INDEX", "INSERT", "LOCK TABLES", "PROCESS", "REFERENCES",
    "REPLICATION CLIENT", "REPLICATION SLAVE", "SELECT", "SHOW DATABASES", "SHOW VIEW", "TRIGGER",
    "UPDATE"};

// Reports the first missing value in the order of the tests. The numeric fields are still text
// here, so unset compares text only: "" and "0" are refused, while "abc" passes and is caught when
// the purchase request is filled. An empty password is no error, since it asks for a random one.
Error mariadbCreateCheckParam(const MariadbInput& input) {
  auto unset = [](const std::string& v) { return v.empty() || v == "0"; };
  if (input.Guid.empty()) return Error::Fail("guid is empty");
  if (input.Seed.empty()) return Error::Fail("seed is empty");
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (unset(input.MemorySize)) return Error::Fail("memory size is empty");
  if (unset(input.StorageSize)) return Error::Fail("storage size is empty");
  if (input.LowerCaseTableNames.empty()) return Error::Fail("lower_case_table_names is empty");
  if (input.CharacterSet.empty()) return Error::Fail("character_set is empty");
  if (unset(input.NodeCount)) return Error::Fail("node_count is invalid");
  if (input.DbVersion.empty()) return Error::Fail("db_version is empty");
  if (unset(input.ChargePeriod)) return Error::Fail("charge_period is empty");
  if (input.VpcId.empty()) return Error::Fail("vpcId is empty");
  if (input.SubnetId.empty()) return Error::Fail("subnetId is empty");
  if (input.Zones.empty()) return Error::Fail("zones is empty");
  if (input.UserName.empty()) return Error::Fail("user_name is empty");
  return {};
}

// The match is exact, so "10.1" is refused although "10.1.9" is accepted. The accepted text goes
// to the cloud unchanged as DbVersionId.
bool isValidMariadbVersion(const std::string& version) {
  return version == "10.0.10" || version == "10.1.9" || version == "5.7.17";
}

// Found (true), absent (false) or failed.
ErrorOr<bool> isMariadbExist(const cloud::Client& client, const std::string& id) {
  // No id means that the caller wants a new instance, so the answer is known without a cloud call.
  if (id.empty()) return false;
  DescribeDBInstancesResponse answer;
  if (Error err = client.Call("DescribeDBInstances", DescribeDBInstancesRequest{.InstanceIds = {id}}, answer)) {
    LogError("isMariadbExist(%s) meet error", id);
    return err;
  }
  return answer.TotalCount != 0;
}

// The order counts of a DescribeOrders answer: a number, or a list of
// numbers; anything else reads as none.
std::vector<std::int64_t> orderCounts(const json::RawJson& total) {
  // The number is tried before the list: 1 and [1] both give {1}. An empty list and unreadable
  // text both give an empty vector, which the caller treats as an error.
  if (total.text.empty()) return {};
  std::int64_t one = 0;
  if (!json::Bind(total, one)) return {one};
  std::vector<std::int64_t> list;
  if (!json::Bind(total, list)) return list;
  return {};
}

struct CreatedInstance {
  std::string request_id;
  std::string id;
};

// Reads one of the purchase's numbers (SignedDecimalCheck).
Error purchaseNumber(const std::string& text, std::string_view wrong, std::optional<std::int64_t>& into) {
  const ErrorOr<std::int64_t> n = SignedDecimalCheck(text, wrong);
  if (!n.ok()) return n.error();
  into = *n;
  return {};
}

// Buys the instance and also waits for its order, so a call can block for as long as
// getInstanceIdByDealName polls. All numbers are converted before the purchase is sent, so a
// malformed one costs nothing.
ErrorOr<CreatedInstance> createMariadbInstance(const cloud::Client& client, const MariadbInput& input) {
  CreateDBInstanceRequest request;
  // Zones go out in the order given: "zone-a,zone-b" becomes two entries. The split yields views,
  // and emplace_back builds the request's own strings from them.
  for (std::string_view zone : SplitText(input.Zones, ',')) request.Zones.emplace_back(zone);
  if (Error err = purchaseNumber(input.NodeCount, "wrong NodeCount string. %v", request.NodeCount)) return err;
  if (Error err = purchaseNumber(input.MemorySize, "wrong MemrorySize string. %v", request.Memory)) return err;
  if (Error err = purchaseNumber(input.StorageSize, "wrong StorageSize string. %v", request.Storage)) return err;
  if (Error err = purchaseNumber(input.ChargePeriod, "wrong ChargePeriod string. %v", request.Period)) return err;
  request.VpcId = input.VpcId;
  request.SubnetId = input.SubnetId;
  request.DbVersionId = input.DbVersion;

  CreateDBInstanceResponse answer;
  if (Error err = client.Call("CreateDBInstance", request, answer)) return err;
  // The purchase answer names a deal, not an instance; the later steps need the instance id, so it
  // has to be looked up here.
  ErrorOr<std::string> id = getInstanceIdByDealName(client, answer.DealName);
  if (!id.ok()) {
    LogError("getInstanceIdByDealName(%s) meet error(%v)", answer.DealName, id.error());
    return id.error();
  }
  return CreatedInstance{answer.RequestId, std::move(*id)};
}

// The call only starts a flow on the cloud's side. Success is reported once that flow is done, so
// the caller can go on to wait for the running status.
Error initMariadb(const cloud::Client& client, const std::string& id, const MariadbInput& input) {
  const InitDBInstancesRequest request{
      .InstanceIds = {id},
      .Params = {DBParamValue{.Param = "character_set_server", .Value = input.CharacterSet},
                 DBParamValue{.Param = "lower_case_table_names", .Value = input.LowerCaseTableNames}}};
  InitDBInstancesResponse answer;
  if (Error err = client.Call("InitDBInstances", request, answer)) return err;
  return waitFlowSuccess(client, answer.FlowId);
}

Error createMariadbAccount(const cloud::Client& client, const std::string& id, const std::string& user,
                           const std::string& password) {
  const CreateAccountRequest request{.InstanceId = id,
                                     .UserName = user,
                                     .Host = std::string(kAccountHost),
                                     .Password = password,
                                     .ReadOnly = 0};
  cloud::RequestIdResponse answer;
  if (Error err = client.Call("CreateAccount", request, answer)) {
    // The mask is logged in the password's place, so the plain text passed to this function is not
    // an argument of the log line.
    LogError("createMariadbAccount meet error(%v),password=%v", err, kMask);
    return err;
  }
  return {};
}

// An account is identified by user and host together, so Host has to be the same constant that
// createMariadbAccount used, and the account has to exist already.
Error grantAccountPrivileges(const cloud::Client& client, const std::string& id, const std::string& user) {
  GrantAccountPrivilegesRequest request{.InstanceId = id,
                                        .UserName = user,
                                        .Host = std::string(kAccountHost),
                                        .DbName = std::string(kAllDatabases)};
  request.Privileges.assign(kAccountPrivileges.begin(), kAccountPrivileges.end());
  cloud::RequestIdResponse answer;
  if (Error err = client.Call("GrantAccountPrivileges", request, answer)) {
    LogError("grantAccountPrivileges meet error(%v)", err);
    return err;
  }
  return {};
}

}  // namespace

ErrorOr<std::string> getInstanceIdByDealName(const cloud::Client& client, const std::string& deal_name) {
  const cloud::PollPlan plan{.count = kOrderQueries,
                             .interval = kMariadbPollInterval,
                             .sleep_after_last = true,
                             .timeout = "getInstanceIdByDealName timeout"};
  std::string id;
  // Each probe has three outcomes: an error gives up, false asks again after the interval, true
  // finishes. The id is written only on the path that returns true, so it is filled whenever no
  // error comes back.
  Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeOrdersResponse answer;
    if (Error call = client.Call("DescribeOrders", DescribeOrdersRequest{.DealNames = {deal_name}}, answer)) {
      return call;
    }
    const std::vector<std::int64_t> counts = orderCounts(answer.TotalCount);
    if (counts.empty()) {
      LogError("getInstanceIdByDealName(%s) totalcount length is 0=", deal_name);
      return Error::Fail("descirbeOrder totalcount length is 0 ");
    }
    // One deal name was asked for, so exactly one order must match. A count of 0 or 2 is an error
    // at once and is not waited out.
    if (counts.front() != 1) {
      LogError("getInstanceIdByDealName(%s) totalcount=%v", deal_name, counts.front());
      return Error::Fail("descirbeOrder totalcount!=1");
    }
    // An order not yet delivered may list no deal, or a deal without its
    // instance: asked again later.
    if (answer.Deals.empty() || answer.Deals.front().InstanceIds.size() != 1) return false;
    // Both front() calls have an element here: an empty deal list, or an id count other than 1,
    // has already returned false.
    id = answer.Deals.front().InstanceIds.front();
    return true;
  });
  if (err) return err;
  return id;
}

// Serves both waits of a create, first for the created and then for the running status. Only an
// exact match ends the wait; a different status is asked again until the queries run out.
ErrorOr<MariadbAddress> waitMariadbToDesireStatus(const cloud::Client& client, const std::string& id,
                                                  std::int64_t status) {
  const cloud::PollPlan plan{.count = kStatusQueries,
                             .interval = kMariadbPollInterval,
                             .sleep_after_last = true,
                             .timeout = "waitMariadbRunning timeout"};
  MariadbAddress address;
  Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeDBInstancesResponse answer;
    if (Error call = client.Call("DescribeDBInstances", DescribeDBInstancesRequest{.InstanceIds = {id}}, answer)) {
      return call;
    }
    if (answer.TotalCount == 0) return Errorf("the mariadb (instanceId = %v) not found", id);
    // Counted but not listed yet: asked again later.
    if (answer.Instances.empty() || answer.Instances.front().Status != status) return false;
    // The address comes from the same answer that showed the wanted status, so the two belong
    // together.
    address = MariadbAddress{answer.Instances.front().Vip, answer.Instances.front().Vport};
    return true;
  });
  if (err) return err;
  return address;
}

Error waitFlowSuccess(const cloud::Client& client, std::int64_t flow_id) {
  const cloud::PollPlan plan{.count = kFlowQueries,
                             .interval = kMariadbPollInterval,
                             .sleep_after_last = true,
                             .timeout = "waitMariadbRunning timeout"};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeFlowResponse answer;
    if (Error call = client.Call("DescribeFlow", DescribeFlowRequest{.FlowId = flow_id}, answer)) return call;
    // A failed flow ends the wait with an error straight away. A status that is neither failed nor
    // done counts as still running.
    if (answer.Status == kFlowFailed) return Error::Fail("waitFlowSuccess,describe get failed status");
    return answer.Status == kFlowDone;
  });
}

Error createAndInitMariadb(MariadbInput& input, MariadbOutput& output) {
  output.Id = input.Id;
  if (Error err = mariadbCreateCheckParam(input)) return err;
  if (!isValidMariadbVersion(input.DbVersion)) {
    LogError("invalid mariadb version(%s)", input.DbVersion);
    return Error::Fail("invalid mariadb version");
  }

  // The account gets the plain password: the one given (deciphered when it
  // came as cipher text) or a new random one.
  // The seed was required by the checks.
  ErrorOr<std::string> plain = PlainUserPassword(input.Guid, input.Seed, input.Password, EmptySeed::kUsed);
  if (!plain.ok()) return plain.error();
  std::string password = std::move(*plain);
  if (password.empty()) {
    auto [made, err] = CreateRandomPassword();
    if (err) return err;
    password = std::move(made);
  }

  ErrorOr<CloudAccess> access = ClientForInput(cloud::kMariadb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) {
    LogError("CreateMariadbClient meet error(%v)", access.error());
    return access.error();
  }
  const cloud::Client& client = access->client;

  const ErrorOr<bool> exists = isMariadbExist(client, input.Id);
  if (!exists.ok()) return exists.error();
  if (*exists) {
    Error err = Errorf("mariadb instance(%s) is already exist", input.Id);
    LogInfo("%v", err);
    return err;
  }

  ErrorOr<CreatedInstance> created = createMariadbInstance(client, input);
  if (!created.ok()) {
    LogError("createMariadbInstance meet error(%v)", created.error());
    return created.error();
  }
  const std::string& id = created->id;
  // Bought: from here on a failing output names the new instance.
  output.Id = id;

  if (const auto made = waitMariadbToDesireStatus(client, id, kInstanceCreated); !made.ok()) {
    LogError("waitMariadbToDesireState meet error(%v)", made.error());
    return made.error();
  }
  if (Error err = initMariadb(client, id, input)) {
    LogError("initMariadb meet error(%v)", err);
    return err;
  }
  const ErrorOr<MariadbAddress> running = waitMariadbToDesireStatus(client, id, kInstanceRunning);
  if (!running.ok()) {
    LogError("waitMariadbToDesireState meet error(%v)", running.error());
    return running.error();
  }
  if (Error err = createMariadbAccount(client, id, input.UserName, password)) return err;
  if (Error err = grantAccountPrivileges(client, id, input.UserName)) return err;

  ErrorOr<std::string> cipher = UserPasswordCipherText(input.Guid, input.Seed, password);
  if (!cipher.ok()) return cipher.error();
  output.RequestId = created->request_id;
  output.PrivateIp = running->Vip;
  output.Port = std::to_string(running->Vport);
  output.UserName = input.UserName;
  output.Password = std::move(*cipher);
  return {};
}

std::unique_ptr<Plugin> NewMariadbPlugin() {
  ActionTable table;
  table.Add("create",
            MakeFrameAction(createAndInitMariadb, "all mariadb instances = %v are created", SummaryOf::kOutputs),
            "Buys a MariaDB instance, initialises it, makes one account and answers its address and password cipher "
            "text.");
  return NewTablePlugin("mariadb plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
