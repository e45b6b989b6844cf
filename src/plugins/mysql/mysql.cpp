// The "mysql" plugin's action table, the instance lookup every action shares,
// and "create" (declared in mysql.h).
//
// A create keeps what the platform needs to find what it bought: once the
// purchase is answered, "id" and "request_id" stay in the output whatever
// fails later, and once the instance is initialised the password's cipher
// text is in the output before the further account is made, so a random root
// password is never lost.
#include "plugins/mysql/mysql.h"

#include <chrono>
#include <string>
#include <utility>

#include "cloud/api/cdb_account.h"
#include "cloud/poll.h"
#include "core/format.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/common/lookup.h"
#include "plugins/utils/password.h"

namespace skarvel {
namespace {

using namespace cloud::cdb;
using std::chrono::seconds;

// The instance port, sent as a number and reported as text.
constexpr std::int64_t kMysqlPort = 3306;
// In MySQL an account is user plus host, and "%" matches any host. Creating the account and
// granting its privileges both use this constant, so that they address the same account.
constexpr const char* kAccountHost = "%";

// The global privileges of a further account, in the order sent.
const std::vector<std::string>& accountPrivileges() {
  // Built on the first call, which the language makes thread-safe for a local static. The vector
  // is never deleted, so no destructor runs at exit while another thread might still read it.
  static const auto* privileges = new std::vector<std::string>{
      "SELECT",      "INSERT",     "UPDATE",      "DELETE",    "CREATE",         "PROCESS",
      "DROP",        "REFERENCES", "INDEX",       "ALTER",     "SHOW DATABASES", "CREATE TEMPORARY TABLES",
      "LOCK TABLES", "EXECUTE",    "CREATE VIEW", "SHOW VIEW", "CREATE ROUTINE", "ALTER ROUTINE",
      "EVENT",       "TRIGGER"};
  return *privileges;
}

// The comparison is case-sensitive, so "Master" is refused. The later steps branch on the same
// exact texts.
bool isValidMysqlMasterRole(const std::string& role) { return role == "master" || role == "ro" || role == "dr"; }

// Lower case is used for the comparison only: "UTF8" passes and is sent to the cloud as "UTF8",
// since the caller keeps the original text.
bool isVaildCharset(const std::string& charset) {
  const std::string lower = ToLowerAscii(charset);
  return lower == "utf8" || lower == "latin1" || lower == "gbk" || lower == "utf8mb4";
}

bool isValidLowerCaseTableNames(const std::string& value) { return value == "0" || value == "1"; }

// The first failing test decides the message. Some tests hold for every role; seed, user name,
// character set and table-name case are tested for "master" alone, and the master's id for "ro"
// and "dr".
Error MysqlVmCreateCheckParam(const MysqlVmInput& input) {
  if (!isValidMysqlMasterRole(input.InstanceRole)) {
    return Errorf("mysql master role(%v) is invalid", input.InstanceRole);
  }
  if (input.Guid.empty()) return Error::Fail("guid is empty");
  if (Error err = CheckLocationAndAPISecret(input)) return err;
  if (input.EngineVersion.empty()) return Error::Fail("engine_version is empty");
  if (input.MemorySize.empty() || input.MemorySize == "0") return Error::Fail("memory_size is empty");
  if (input.VolumeSize.empty() || input.VolumeSize == "0") return Error::Fail("volume_size is empty");
  if (input.VpcId.empty()) return Error::Fail("vpc_id is empty");
  if (input.SubnetId.empty()) return Error::Fail("subnet_id is empty");
  // createMysqlVm relies on this test: it compares with "PREPAID" alone and bills everything else
  // by the hour, so a third value must not get past here.
  if (input.ChargeType != "PREPAID" && input.ChargeType != "POSTPAID_BY_HOUR") {
    return Error::Fail("charge_type is wrong");
  }
  if (input.InstanceRole == "master") {
    if (input.Seed.empty()) return Error::Fail("seed is empty");
    if (input.UserName.empty()) return Error::Fail("user_name is empty");
    if (!isVaildCharset(input.CharacterSet)) return Errorf("charset(%v) is invalid", input.CharacterSet);
    if (!isValidLowerCaseTableNames(input.LowerCaseTableNames)) {
      return Errorf("lowerCaseTableNames(%v) is invalid", input.LowerCaseTableNames);
    }
  }
  // Built ahead of the tests because "ro" and "dr" report a missing master id with the same text.
  // For "dr" the region is tested first, so with both missing the region is the one named.
  const Error no_master = Error::Fail("create mysql readonly instance,master instanceId is empty");
  if (input.InstanceRole == "ro" && input.MasterInstanceId.empty()) return no_master;
  if (input.InstanceRole == "dr") {
    if (input.MasterRegion.empty()) return Error::Fail("create mysql dr instance,masterRegion is empty");
    if (input.MasterInstanceId.empty()) return no_master;
  }
  return {};
}

// The text and its parsed form come in together: the text serves only to give an absent parameter
// its own message, while the zone is read from the map.
ErrorOr<std::string> getZoneFromProviderParams(const std::string& provider_params, const ProviderParams& params) {
  if (provider_params.empty()) return Error::Fail("mysqlVmCreateAtion:input ProviderParams is empty");
  const auto zone = params.find("AvailableZone");
  if (zone == params.end()) {
    return Error::Fail("mysqlVmCreateAtion: failed to get AvailableZone from input ProviderParams");
  }
  return zone->second;
}

// The server parameters an initialised instance starts with: the character
// set and the table-name case setting as given (not lower-cased).
std::vector<ParamInfo> serverParams(const MysqlVmInput& input) {
  return {ParamInfo{.Name = "character_set_server", .Value = input.CharacterSet},
          ParamInfo{.Name = "lower_case_table_names", .Value = input.LowerCaseTableNames}};
}

struct CreatedInstance {
  std::string id;
  std::string request_id;
};

// CreateDBInstance (prepaid, with its Period) or CreateDBInstanceHour: the
// same parameters, checked in the order they are filled. An instance that is
// initialised (every role but "ro") gets its root password, port and server
// parameters with the purchase: the cloud initialises it at delivery, and
// one whose InitDBInstances is retired initialises it no other way. A
// parameter given empty (a "dr" input need not name them) is left to the
// cloud's default rather than sent empty, which would fail the purchase.
ErrorOr<CreatedInstance> sendCreateRequest(const cloud::Client& client, const MysqlVmInput& input,
                                           const ProviderParams& params, bool prepaid,
                                           const std::string& root_password) {
  const ErrorOr<std::int64_t> memory = SignedDecimalCheck(input.MemorySize, "wrong MemrorySize string. %v");
  if (!memory.ok()) return memory.error();
  const ErrorOr<std::int64_t> volume = SignedDecimalCheck(input.VolumeSize, "wrong VolumeSize string. %v");
  if (!volume.ok()) return volume.error();
  CreateDBInstanceRequest request{.Memory = *memory,
                                  .Volume = *volume,
                                  .EngineVersion = input.EngineVersion,
                                  .UniqVpcId = input.VpcId,
                                  .UniqSubnetId = input.SubnetId,
                                  .InstanceName = input.Name,
                                  .InstanceRole = input.InstanceRole};
  if (input.InstanceRole == "ro") {
    request.RoGroup = RoGroup{.RoGroupMode = "alone"};
    request.MasterInstanceId = input.MasterInstanceId;
  } else if (input.InstanceRole == "dr") {
    request.MasterRegion = input.MasterRegion;
    request.MasterInstanceId = input.MasterInstanceId;
  }
  if (prepaid) {
    const ErrorOr<std::int64_t> period = SignedDecimalCheck(input.ChargePeriod, "wrong ChargePeriod string. %v");
    if (!period.ok()) return period.error();
    request.Period = *period;
  }
  request.GoodsNum = 1;
  const ErrorOr<std::string> zone = getZoneFromProviderParams(input.ProviderParams, params);
  if (!zone.ok()) return zone.error();
  request.Zone = *zone;
  if (input.InstanceRole != "ro") {
    request.Port = kMysqlPort;
    request.Password = root_password;
    for (ParamInfo& param : serverParams(input)) {
      if (!param.Value->empty()) request.ParamList.push_back(std::move(param));
    }
  }

  CreateDBInstanceResponse answer;
  if (Error err = client.Call(prepaid ? "CreateDBInstance" : "CreateDBInstanceHour", request, answer)) {
    return Errorf("failed to create mysqlVm, error=%s", err);
  }
  if (answer.InstanceIds.empty()) return Error::Fail("no mysql vm instance id is created");
  return CreatedInstance{answer.InstanceIds.front(), answer.RequestId};
}

ErrorOr<CreatedInstance> createMysqlVmWithPrepaid(const cloud::Client& client, const MysqlVmInput& input,
                                                  const ProviderParams& params, const std::string& root_password) {
  return sendCreateRequest(client, input, params, /*prepaid=*/true, root_password);
}

ErrorOr<CreatedInstance> createMysqlVmWithPostByHour(const cloud::Client& client, const MysqlVmInput& input,
                                                     const ProviderParams& params, const std::string& root_password) {
  return sendCreateRequest(client, input, params, /*prepaid=*/false, root_password);
}

// Until the instance runs: its Vip. The first query may fail or list
// nothing (a new instance may not be listed yet); later ones may not.
ErrorOr<std::string> waitForMysqlVmCreationToFinish(const cloud::Client& client, const std::string& id) {
  const cloud::PollPlan plan{.count = 90,
                             .interval = seconds(10),
                             .first_sleep = seconds(2),
                             .sleep_after_last = true,
                             .failed = cloud::OnFailedProbe::kRetriedFirst,
                             .timeout = "waitForMysqlVmCreationToFinish timeout",
                             .empty_first_waits = true,
                             .empty_failure = Format("the mysql vm (instanceId = %v) not found", id)};
  std::string vip;
  const Error err = cloud::Poll(plan, cloud::StepProbe([&]() -> ErrorOr<cloud::Probed> {
    DescribeDBInstancesResponse answer;
    if (Error call_err = client.Call("DescribeDBInstances", DescribeDBInstancesRequest{.InstanceIds = {id}}, answer)) {
      return call_err;
    }
    if (answer.Items.empty()) return cloud::Probed::kEmpty;
    if (answer.Items.front().Status != kInstanceRunning) return cloud::Probed::kNotYet;
    vip = answer.Items.front().Vip;
    return cloud::Probed::kDone;
  }));
  if (err) return err;
  return vip;
}

// The request's answer is not read: the init flag tells. A cloud that has
// retired the action answers InvalidAction, and the instance is initialised
// with what its purchase sent.
void initMysqlInstance(const cloud::Client& client, const std::string& id, const MysqlVmInput& input,
                       const std::string& password) {
  const InitDBInstancesRequest request{
      .InstanceIds = {id}, .NewPassword = password, .Vport = kMysqlPort, .Parameters = serverParams(input)};
  cloud::RequestIdResponse answer;
  (void)client.Call("InitDBInstances", request, answer);
}

ErrorOr<std::int64_t> queryMySqlInstanceInitFlag(const cloud::Client& client, const std::string& id) {
  DescribeDBInstancesResponse answer;
  if (Error err = client.Call("DescribeDBInstances", DescribeDBInstancesRequest{.InstanceIds = {id}}, answer)) {
    return err;
  }
  // There is no leniency for a first query here: the instance was already seen running, so an
  // empty list is an error.
  if (answer.Items.empty()) return Errorf("the mysql vm (instanceId = %v) not found", id);
  return answer.Items.front().InitFlag;
}

// Hands the password back to the caller, because ensureMysqlInit may have made it up itself and it
// has to be reported and reused for the further account.
struct InitResult {
  std::string password;  // plain
  std::string port;
};

// Initialises until the init flag is 1, asking again in every attempt, with
// the password the purchase sent.
ErrorOr<InitResult> ensureMysqlInit(const cloud::Client& client, const std::string& id, const MysqlVmInput& input,
                                    std::string password) {
  const cloud::PollPlan plan{.count = 20, .interval = seconds(10), .sleep_after_last = true, .timeout = "timeout"};
  const Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    initMysqlInstance(client, id, input, password);
    const ErrorOr<std::int64_t> flag = queryMySqlInstanceInitFlag(client, id);
    if (!flag.ok()) return flag.error();
    return *flag == kInstanceInitialised;
  });
  if (err) return err;
  return InitResult{std::move(password), std::to_string(kMysqlPort)};
}

// Waits for an account request: a failed request is not told apart from a
// running one, so it runs into the time-out.
Error describeMysqlVmAsyncRequestInfo(const cloud::Client& client, const std::string& async_request_id) {
  // 20 queries at 10 s give each request 200 s of sleeping. A further account waits for two
  // requests, one after the other, so for up to 400 s.
  const cloud::PollPlan plan{.count = 20,
                             .interval = seconds(10),
                             .sleep_after_last = true,
                             .timeout = "describeMysqlVmAsyncRequestInfo timeout"};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeAsyncRequestInfoResponse answer;
    const DescribeAsyncRequestInfoRequest request{.AsyncRequestId = async_request_id};
    if (Error err = client.Call("DescribeAsyncRequestInfo", request, answer)) return err;
    return answer.Status == "SUCCESS";
  });
}

// The returned id names the asynchronous request, not the account. The account can be used only
// after describeMysqlVmAsyncRequestInfo has seen that request succeed.
ErrorOr<std::string> createMysqlVmAccount(const cloud::Client& client, const std::string& id,
                                          const std::string& user_name, const std::string& password) {
  const CreateAccountsRequest request{
      .InstanceId = id, .Accounts = {Account{.User = user_name, .Host = kAccountHost}}, .Password = password};
  // The record's log-safe form masks the password.
  LogInfo("mysql[%v] create account[%v] request:%v", id, user_name, request);
  AsyncRequestResponse answer;
  if (Error err = client.Call("CreateAccounts", request, answer)) return err;
  return answer.AsyncRequestId;
}

// Asynchronous like the creation, so the caller has to wait for the returned request id as well.
// User and host must equal those the account was created with.
ErrorOr<std::string> addMysqlVmAccountPrivileges(const cloud::Client& client, const std::string& id,
                                                 const std::string& user_name) {
  const ModifyAccountPrivilegesRequest request{.InstanceId = id,
                                               .Accounts = {Account{.User = user_name, .Host = kAccountHost}},
                                               .GlobalPrivileges = accountPrivileges()};
  AsyncRequestResponse answer;
  if (Error err = client.Call("ModifyAccountPrivileges", request, answer)) return err;
  return answer.AsyncRequestId;
}

// The further account, with root's password and the global privileges.
Error createMysqlAccount(const cloud::Client& client, const std::string& id, const std::string& user_name,
                         const std::string& password) {
  LogInfo("mysql[%v] create account[%v]", id, user_name);
  const ErrorOr<std::string> created = createMysqlVmAccount(client, id, user_name, password);
  if (!created.ok()) return created.error();
  LogInfo("waiting mysql[%v] to create account[%v]", id, user_name);
  // The wait has to come before the grant: an accepted creation request does not mean that the
  // account exists yet, and privileges can be given only to one that does.
  if (Error err = describeMysqlVmAsyncRequestInfo(client, *created)) return err;
  LogInfo("mysql[%v] add privileges to account[%v]", id, user_name);
  const ErrorOr<std::string> granted = addMysqlVmAccountPrivileges(client, id, user_name);
  if (!granted.ok()) return granted.error();
  LogInfo("waiting mysql[%v] to add privileges to account[%v]", id, user_name);
  // Success is reported only after the grant has finished too, so the account is handed over with
  // its privileges in place.
  if (Error err = describeMysqlVmAsyncRequestInfo(client, *granted)) return err;
  LogInfo("mysql[%v] create account[%v] done", id, user_name);
  return {};
}

}  // namespace

ErrorOr<std::optional<Instance>> queryMysqlVMInstancesInfo(const cloud::Client& client, const std::string& id) {
  DescribeDBInstancesResponse answer;
  if (Error err = client.Call("DescribeDBInstances", DescribeDBInstancesRequest{.InstanceIds = {id}}, answer)) {
    return err;
  }
  return OneFound(answer.Items, "mysql instance", id);
}

Error createMysqlVm(MysqlVmInput& input, MysqlVmOutput& output) {
  if (Error err = MysqlVmCreateCheckParam(input)) return err;
  const ErrorOr<CloudAccess> access = ClientForInput(cloud::kCdb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) {
    LogError("CreateMysqlVmClient meet error=%v", access.error());
    return access.error();
  }
  const cloud::Client& client = access->client;

  if (!input.Id.empty()) {
    const auto found = queryMysqlVMInstancesInfo(client, input.Id);
    if (!found.ok()) return found.error();
    if (*found) {
      output.Id = input.Id;
      output.PrivateIp = (*found)->Vip;
      return {};
    }
  }

  // The cloud gets the plain password; a cipher text that cannot be read
  // fails here, before anything is bought. An empty one is replaced once by
  // a random one, which the purchase and every initialisation attempt send.
  std::string password;
  if (input.InstanceRole != "ro") {
    ErrorOr<std::string> plain = PlainUserPassword(input.Guid, input.Seed, input.Password, EmptySeed::kUsed);
    if (!plain.ok()) return plain.error();
    password = std::move(*plain);
    if (password.empty()) {
      auto [made, made_err] = CreateRandomPassword();
      if (made_err) return made_err;
      password = std::move(made);
    }
  }

  const ErrorOr<CreatedInstance> created = input.ChargeType == "PREPAID"
                                               ? createMysqlVmWithPrepaid(client, input, access->params, password)
                                               : createMysqlVmWithPostByHour(client, input, access->params, password);
  if (!created.ok()) return created.error();
  output.Id = created->id;
  output.RequestId = created->request_id;

  const ErrorOr<std::string> vip = waitForMysqlVmCreationToFinish(client, created->id);
  if (!vip.ok()) return vip.error();
  output.PrivateIp = *vip;
  if (input.InstanceRole == "ro") return {};

  const ErrorOr<InitResult> init = ensureMysqlInit(client, created->id, input, std::move(password));
  if (!init.ok()) return init.error();
  output.Port = init->port;
  output.UserName = "root";
  LogInfo("mysql[%v] initial done", created->id);

  ErrorOr<std::string> cipher = UserPasswordCipherText(input.Guid, input.Seed, init->password);
  if (!cipher.ok()) return cipher.error();
  output.Password = std::move(*cipher);

  // Root and the further account share the password.
  if (input.UserName != "root") return createMysqlAccount(client, created->id, input.UserName, init->password);
  return {};
}

std::unique_ptr<Plugin> NewMysqlPlugin() {
  ActionTable table;
  table.Add("create", MakeFrameAction(createMysqlVm, "all mysqlVms = %v are created"),
            "Buys a MySQL instance (or reuses the one named by id), initialises it, and adds a further account where "
            "asked.");
  table.Add("terminate", MakeFrameAction(terminateMysqlVm), "Isolates a MySQL instance and removes it.");
  table.Add("restart", MakeFrameAction(restartMysqlVm), "Restarts a MySQL instance.");
  table.Add("create-backup", MakeFrameAction(createMysqlBackup),
            "Starts a backup of a MySQL instance and waits for it.");
  table.Add("delete-backup", MakeFrameAction(deleteMysqlBackup),
            "Removes a backup of a MySQL instance and waits until it is gone.");
  table.Add("bind-security-group", MakeFrameAction(bindMysqlSecurityGroup),
            "Sets the security groups of a MySQL instance.");
  return NewTablePlugin("Mysql vm plugin,action = %s not found", std::move(table));
}

}  // namespace skarvel
