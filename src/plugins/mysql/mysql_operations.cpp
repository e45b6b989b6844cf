// The "mysql" plugin's actions besides create, and the instance queries and
// security-group binding for the business plugin (declared in mysql.h).
//
// Backups are always listed whole, page by page, so an instance with more
// backups than one answer holds is judged on all of them. Once CreateBackup
// has answered, its backup id stays in the output whatever fails later.
#include <chrono>
#include <string>
#include <utility>

#include "cloud/poll.h"
#include "core/format.h"
#include "core/numbers.h"
#include "core/text.h"
#include "logging/logger.h"
#include "plugins/common/cloud_access.h"
#include "plugins/mysql/mysql.h"

namespace skarvel {
namespace {

using namespace cloud::cdb;
using std::chrono::seconds;

// A listing of more pages than this stops there (a hundred thousand backups).
constexpr int kMaxBackupPages = 1000;

// The backup polls: the first query at once, then one every 5 seconds.
constexpr int kBackupPolls = 21;
// Both backup plans print this times kBackupPolls in their timeout text, 21 * 5 = 105. The text
// shows the bare count(), so the unit has to stay seconds.
constexpr seconds kBackupPollInterval{5};

// Compares ids as text, so only the plain decimal form matches: "7" finds backup 7, "007" finds
// nothing. The pointer leads into the caller's vector and holds only while that vector lives
// unchanged; an absent id gives nullptr.
const Backup* findBackup(const std::vector<Backup>& backups, const std::string& backup_id) {
  for (const Backup& backup : backups) {
    if (std::to_string(backup.BackupId) == backup_id) return &backup;
  }
  return nullptr;
}

// Looks the instance of a backup action up; absence is an error here.
Error ensureMysqlExists(const cloud::Client& client, const std::string& id) {
  // A lookup has three outcomes: an error, an empty result for an unknown instance, and a found
  // instance. The first two are kept apart so that a failed request is not reported as a missing
  // instance.
  const auto found = queryMysqlVMInstancesInfo(client, id);
  if (!found.ok()) {
    LogError("queryMysqlVMInstancesInfo meet error=%v, mysqlId=[%v]", found.error(), id);
    return found.error();
  }
  if (!*found) {
    return LoggedError(Errorf("mysql[mysqlId=%v] is not existed", id));
  }
  return {};
}

// Until the instance is isolated (Status 5), or no longer listed from the
// second query on; the first query may fail or list nothing.
Error waitForMysqlVmTerminationToFinish(const cloud::Client& client, const std::string& id) {
  // Sleeping 2 seconds first and 10 after each of the 20 queries, the last included, comes to at
  // most 2 + 20 * 10 = 202 seconds; the requests' own time is added to that.
  const cloud::PollPlan plan{.count = 20,
                             .interval = seconds(10),
                             .first_sleep = seconds(2),
                             .sleep_after_last = true,
                             .failed = cloud::OnFailedProbe::kRetriedFirst,
                             .timeout = "waitForMysqlVmTerminationToFinish timeout",
                             .empty_first_waits = true};  // a later empty answer: gone, done
  // This probe has three answers where the other polls have two. An empty listing must stay
  // distinct from a wrong status, because the plan reads it as "not listed yet" on the first query
  // and as "gone" on later ones.
  return cloud::Poll(plan, cloud::StepProbe([&]() -> ErrorOr<cloud::Probed> {
    DescribeDBInstancesResponse answer;
    if (Error err = client.Call("DescribeDBInstances", DescribeDBInstancesRequest{.InstanceIds = {id}}, answer)) {
      return err;
    }
    if (answer.Items.empty()) return cloud::Probed::kEmpty;
    return answer.Items.front().Status == kInstanceIsolated ? cloud::Probed::kDone : cloud::Probed::kNotYet;
  }));
}

// Until a lookup answers "not found"; a lookup that finds the instance or
// fails is only followed by the next.
Error waitForMysqlVmTOfflineToFinish(const cloud::Client& client, const std::string& id) {
  const cloud::PollPlan plan{.count = 60,
                             .interval = seconds(3),
                             .first_sleep = seconds(2),
                             .sleep_after_last = true,
                             .timeout = "waitForMysqlVmOfflineToFinish timeout"};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    const auto found = queryMysqlVMInstancesInfo(client, id);
    // A failed lookup becomes a plain "not yet". Returned as an error it would end the poll, since
    // this plan sets no other handling for failed probes.
    return found.ok() && !*found;
  });
}

// Until the restart request succeeds; a failed request ends the wait at once.
Error waitForAsyncTaskToFinish(const cloud::Client& client, const std::string& async_request_id) {
  const cloud::PollPlan plan{.count = 20,
                             .interval = seconds(10),
                             .first_sleep = seconds(2),
                             .sleep_after_last = true,
                             .timeout = Format("waitForAsyncTaskToFinish timeout, request id = %v", async_request_id)};
  return cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    DescribeAsyncRequestInfoResponse answer;
    const DescribeAsyncRequestInfoRequest request{.AsyncRequestId = async_request_id};
    if (Error err = client.Call("DescribeAsyncRequestInfo", request, answer)) return err;
    // FAILED gets its own error, so a restart that cannot succeed any more does not use up the
    // remaining queries. A status other than FAILED and SUCCESS counts as still in progress.
    if (answer.Status == "FAILED") return Errorf("waitForAsyncTaskToFinish failed, request id = %v", async_request_id);
    return answer.Status == "SUCCESS";
  });
}

// One query of a backup poll: the whole list, its failure logged.
ErrorOr<std::vector<Backup>> pollBackups(const cloud::Client& client, const std::string& id) {
  // The error is returned as well as logged, and both polls pass it on, so the first failed
  // listing ends their wait.
  ErrorOr<std::vector<Backup>> backups = describeBackups(client, id);
  if (!backups.ok()) LogError("describeBackups meet error=%v, mysqlId=[%v]", backups.error(), id);
  return backups;
}

}  // namespace

// Each request starts at the number of backups gathered so far, so pages join without gaps even
// when one is shorter than kBackupsPageLimit. An error on a later page drops the pages already
// read; otherwise deleteMysqlBackup could take a backup from an unread page for a deleted one.
ErrorOr<std::vector<Backup>> describeBackups(const cloud::Client& client, const std::string& id) {
  std::vector<Backup> backups;
  for (int page = 0; page < kMaxBackupPages; ++page) {
    const DescribeBackupsRequest request{
        .InstanceId = id, .Offset = static_cast<std::int64_t>(backups.size()), .Limit = kBackupsPageLimit};
    DescribeBackupsResponse answer;
    if (Error err = client.Call("DescribeBackups", request, answer)) {
      LogError("DescribeBackups meet error=%v, mysqlId=[%v]", err, id);
      return err;
    }
    // Must be worked out before the insert, while backups.size() still excludes this page. With
    // TotalCount 250 and pages of 100, the second page gives 100 + 100 = 200 and the loop goes on;
    // after the insert the same sum would be 300 and the third page would be lost. An empty page
    // also ends the loop, as the next request would only repeat the same offset.
    const bool last =
        answer.Items.empty() || static_cast<std::int64_t>(backups.size() + answer.Items.size()) >= answer.TotalCount;
    backups.insert(backups.end(), std::make_move_iterator(answer.Items.begin()),
                   std::make_move_iterator(answer.Items.end()));
    if (last) break;
  }
  return backups;
}

// Removal takes two requests, each with its own wait: isolate, wait for the isolated status, take
// offline, wait until the lookup finds nothing. The order is fixed, because
// OfflineIsolatedInstances works on instances that are already isolated. An error at any step
// leaves output untouched.
Error terminateMysqlVm(MysqlVmInput& input, MysqlVmOutput& output) {
  if (input.Id.empty()) return Error::Fail("mysqlVmTerminateAtion input mysqlVmId is empty");
  const ErrorOr<CloudAccess> access = ClientForInput(cloud::kCdb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;

  const auto found = queryMysqlVMInstancesInfo(client, input.Id);
  if (!found.ok()) return found.error();
  // An instance the cloud does not list counts as terminated, so repeating a finished termination
  // succeeds. RequestId is not set in that case.
  if (!*found) {
    output.Id = input.Id;
    return {};
  }
  cloud::RequestIdResponse isolated;
  if (Error err = client.Call("IsolateDBInstance", InstanceIdRequest{.InstanceId = input.Id}, isolated)) {
    return Errorf("failed to terminate isolate MysqlVm (mysqlVmId=%v), error=%s", input.Id, err);
  }
  if (Error err = waitForMysqlVmTerminationToFinish(client, input.Id)) return err;
  cloud::RequestIdResponse offline;
  if (Error err = client.Call("OfflineIsolatedInstances", InstanceIdsRequest{.InstanceIds = {input.Id}}, offline)) {
    return Errorf("failed to terminate offline isolate MysqlVm (mysqlVmId=%v), error=%s", input.Id, err);
  }
  if (Error err = waitForMysqlVmTOfflineToFinish(client, input.Id)) return err;
  output.RequestId = offline.RequestId;
  output.Id = input.Id;
  return {};
}

// The id is put into the output before any check, so failed restarts carry it too. Success means
// that the asynchronous task has reached SUCCESS, not merely that the cloud accepted the request.
Error restartMysqlVm(MysqlVmInput& input, MysqlVmOutput& output) {
  output.Id = input.Id;
  if (input.Id.empty()) return Error::Fail("mysqlVmRestartAtion input mysqlVmId is empty");
  const ErrorOr<CloudAccess> access = ClientForInput(cloud::kCdb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  AsyncRequestResponse answer;
  if (Error err = access->client.Call("RestartDBInstances", InstanceIdsRequest{.InstanceIds = {input.Id}}, answer)) {
    LogError("failed to restart MysqlVm (mysqlVmId=%v), error=%s", input.Id, err);
    return err;
  }
  LogInfo("restartMysqlVm AsyncRequestId = %v", answer.AsyncRequestId);
  return waitForAsyncTaskToFinish(access->client, answer.AsyncRequestId);
}

// The method, database and table list are checked before a client is built, so a bad value costs
// no cloud request. The instance must then exist and have no running backup before a new one is
// requested and followed to its end.
Error createMysqlBackup(MysqlCreateBackupInput& input, MysqlCreateBackupOutput& output) {
  if (input.MysqlId.empty()) return Error::Fail("mysqlId is empty");
  // Case does not matter in the input: "Physical" is accepted and sent as "physical".
  const std::string method = ToLowerAscii(input.BackUpMethod);
  if (method != "logical" && method != "physical") return Errorf("backupMethod(%s) is invalid", method);
  if (input.BackUpDatabase.empty()) return Error::Fail("backupDatabase is empty");
  auto [tables, list_err] = GetArrayFromString(input.BackUpTable, kRealSize, 0);
  if (list_err) return list_err;

  const ErrorOr<CloudAccess> access = ClientForInput(cloud::kCdb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;
  const std::string& id = input.MysqlId;
  if (Error err = ensureMysqlExists(client, id)) return err;

  const ErrorOr<std::vector<Backup>> existing = describeBackups(client, id);
  if (!existing.ok()) {
    LogError("describeBackups meet error=%v, mysqlId=[%v]", existing.error(), id);
    return existing.error();
  }
  std::vector<std::string> running;
  for (const Backup& backup : *existing) {
    if (backup.Status == "RUNNING") running.push_back(std::to_string(backup.BackupId));
  }
  if (!running.empty()) {
    return LoggedError(Errorf("can not create mysql backup: the mysql[%v] has running backup=%v now", id, running));
  }

  CreateBackupRequest request{.InstanceId = id, .BackupMethod = method};
  // Each table becomes its own item in the same database: tables a and b of shop give {shop, a}
  // and {shop, b}. With no tables, one item names just the database, so the list is not sent
  // empty.
  for (const std::string& table : tables) {
    request.BackupDBTableList.push_back(BackupItem{.Db = input.BackUpDatabase, .Table = table});
  }
  if (tables.empty()) request.BackupDBTableList.push_back(BackupItem{.Db = input.BackUpDatabase});
  CreateBackupResponse created;
  if (Error err = client.Call("CreateBackup", request, created)) {
    LogError("failed to create mysql[instanceId=%v] backup, error=%v", id, err);
    return err;
  }
  output.BackupId = std::to_string(created.BackupId);

  // A reference to the output field, not a copy: the probe below reads it in each round, so
  // output.BackupId must not change until the poll ends.
  const std::string& backup_id = output.BackupId;
  const cloud::PollPlan plan{
      .count = kBackupPolls,
      .interval = kBackupPollInterval,
      .timeout = Format("after %v seconds, mysql[instacneId=%v] backup[backupId=%v] status is running",
                        kBackupPolls * kBackupPollInterval.count(), id, backup_id)};
  // The list is read anew in each round. A missing backup ends the wait with an error, since its
  // id came from CreateBackup; deleteMysqlBackup takes the same absence as success. Any status
  // besides FAILED and SUCCESS leads to another round.
  Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    const ErrorOr<std::vector<Backup>> backups = pollBackups(client, id);
    if (!backups.ok()) return backups.error();
    const Backup* backup = findBackup(*backups, backup_id);
    if (backup == nullptr) {
      return LoggedError(
          Errorf("Falied to create mysql[instacneId=%v] backup: backup[backupId=%v] is not found", id, backup_id));
    }
    if (backup->Status == "FAILED") {
      return LoggedError(
          Errorf("Falied to create mysql[instacneId=%v] backup: backup[backupId=%v] status is failded", id, backup_id));
    }
    return backup->Status == "SUCCESS";
  });
  // Errors raised inside the probe were logged there, so only the timeout, recognised by its text,
  // is logged here.
  if (err && err.text() == plan.timeout) LogError("%v", err);
  return err;
}

// A backup that is already missing is an error here, unlike a missing instance in
// terminateMysqlVm, so a second call with the same id fails. After the request the list is polled
// until the id is gone.
Error deleteMysqlBackup(MysqlDeleteBackupInput& input, MysqlGuidOutput&) {
  if (input.MySqlId.empty()) return Error::Fail("MySqlId is empty");
  if (input.BackupId.empty()) return Error::Fail("BackupId is empty");
  const ErrorOr<CloudAccess> access = ClientForInput(cloud::kCdb, input, Joining::kOverride, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  const cloud::Client& client = access->client;
  const std::string& id = input.MySqlId;
  const std::string& backup_id = input.BackupId;
  if (Error err = ensureMysqlExists(client, id)) return err;

  const ErrorOr<std::vector<Backup>> existing = describeBackups(client, id);
  if (!existing.ok()) {
    LogError("DescribeBackups meet error=%v, mysqlId=[%v]", existing.error(), id);
    return existing.error();
  }
  if (findBackup(*existing, backup_id) == nullptr) {
    return LoggedError(Errorf("backup[backupId=%v] is not existed", backup_id));
  }

  // Listed, so the text is the decimal form of a 64-bit id.
  const ErrorOr<std::int64_t> number = Atoi(backup_id);
  if (!number.ok()) return number.error();
  cloud::RequestIdResponse deleted;
  if (Error err = client.Call("DeleteBackup", DeleteBackupRequest{.InstanceId = id, .BackupId = *number}, deleted)) {
    LogError("failed to delete mysql[instanceId=%v] backup[backupId=%v], error=%v", id, backup_id, err);
    return err;
  }

  const cloud::PollPlan plan{
      .count = kBackupPolls,
      .interval = kBackupPollInterval,
      .timeout = Format("after %v seconds, mysql[instacneId=%v] backup[backupId=%v] still be exist",
                        kBackupPolls * kBackupPollInterval.count(), id, backup_id)};
  Error err = cloud::Poll(plan, [&]() -> ErrorOr<bool> {
    const ErrorOr<std::vector<Backup>> backups = pollBackups(client, id);
    // Has to come before the search: a failed listing holds no vector, and its absence of backups
    // must not pass for a finished deletion.
    if (!backups.ok()) return backups.error();
    return findBackup(*backups, backup_id) == nullptr;
  });
  if (!err) {
    LogInfo("success to delete mysql[instanceId=%v] backup[backupId=%v]", id, backup_id);
  } else if (err.text() == plan.timeout) {
    LogError("%v", err);
  }
  return err;
}

Error bindMysqlSecurityGroup(MysqlBindSecurityGroupInput& input, MysqlGuidOutput&) {
  auto [groups, list_err] = GetArrayFromString(input.SecurityGroupIds, kRealSize, 0);
  if (list_err) return list_err;
  // Works on the input itself and must run before ProviderParams is read below, because the shared
  // function takes finished parameters and does no joining of its own.
  OverrideJoinProviderParams(input);
  return BindMySqlInstanceSecurityGroups(input.ProviderParams, input.MySqlId, groups);
}

// All values go out in one request. A value without a matching instance is no error, so the result
// can be shorter than the list of values.
ErrorOr<std::vector<Instance>> QueryMysqlInstance(const std::string& provider_params, const std::string& filter_type,
                                                  const std::vector<std::string>& values) {
  const ErrorOr<CloudAccess> access = ClientForParams(cloud::kCdb, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  if (Error err = IsValidValue(filter_type, {"instanceId", "vip"})) return err;
  // Limit equals the number of values, so three ids ask for up to three instances. IsValidValue
  // has already narrowed the filter type to two, so whatever is not "vip" below is "instanceId".
  DescribeDBInstancesRequest request{.Offset = 0, .Limit = static_cast<std::int64_t>(values.size())};
  (filter_type == "vip" ? request.Vips : request.InstanceIds) = values;
  DescribeDBInstancesResponse answer;
  if (Error err = access->client.Call("DescribeDBInstances", request, answer)) {
    LogError("cdb DescribeDBInstances meet err=%v", err);
    return err;
  }
  return std::move(answer.Items);
}

ErrorOr<std::vector<std::string>> QueryMySqlInstanceSecurityGroups(const std::string& provider_params,
                                                                   const std::string& instance_id) {
  const ErrorOr<CloudAccess> access = ClientForParams(cloud::kCdb, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  DescribeDBSecurityGroupsResponse answer;
  if (Error err =
          access->client.Call("DescribeDBSecurityGroups", InstanceIdRequest{.InstanceId = instance_id}, answer)) {
    LogError("cdb DescribeDBSecurityGroups meet err=%v", err);
    return err;
  }
  std::vector<std::string> ids;
  ids.reserve(answer.Groups.size());
  for (const SecurityGroup& group : answer.Groups) ids.push_back(group.SecurityGroupId);
  return ids;
}

// bindMysqlSecurityGroup ends up here as well, so the checks for an empty id and an empty list
// cover both ways in. They run after the client is built, so an error from the provider parameters
// is reported first.
Error BindMySqlInstanceSecurityGroups(const std::string& provider_params, const std::string& instance_id,
                                      const std::vector<std::string>& security_group_ids) {
  const ErrorOr<CloudAccess> access = ClientForParams(cloud::kCdb, provider_params, Malformed::kIgnored);
  if (!access.ok()) return access.error();
  if (instance_id.empty()) return Error::Fail("mysql bind securityGroup mysqlId is empty");
  if (security_group_ids.empty()) return Error::Fail("mysql bind securityGroup len(securityGroups)==0");
  // Carries exactly the given groups; they are not merged with those that
  // QueryMySqlInstanceSecurityGroups reports.
  const ModifyDBInstanceSecurityGroupsRequest request{.SecurityGroupIds = security_group_ids,
                                                      .InstanceId = instance_id};
  cloud::RequestIdResponse answer;
  if (Error err = access->client.Call("ModifyDBInstanceSecurityGroups", request, answer)) {
    LogError("cdb ModifyDBInstanceSecurityGroups meet err=%v", err);
    return err;
  }
  return {};
}

}  // namespace skarvel
