// The "mysql" plugin: MySQL instances of the cdb service. "create" buys an
// instance (or reuses one named by id), waits until it runs, initialises it
// with a root password, a character set and a table-name case setting, and
// where asked adds a further account with a fixed set of global privileges
// (mysql.cpp). "terminate" isolates an instance and removes it, "restart"
// restarts it, "create-backup" and "delete-backup" start and remove backups
// and wait for them, "bind-security-group" sets an instance's security groups
// (mysql_operations.cpp). Also the instance queries and the security-group
// binding that the business plugin builds on.
//
// Passwords: an input password may be plain or password cipher text; the
// cloud always gets its plain form, and the output always carries the cipher
// text of the password set, never the plain one.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input and every exported operation builds its own client,
// so concurrent calls share nothing. The waits sleep the request's own thread
// through the cloud layer's one wait seam.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/cdb_backup.h"
#include "cloud/api/cdb_instance.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"

namespace skarvel {

// The input of create, terminate and restart; terminate and restart read
// only the credentials and "id".
struct MysqlVmInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string Seed;
  std::string ProviderParams;
  std::string InstanceRole;  // "master", "ro" (read-only) or "dr" (disaster recovery)
  std::string MasterInstanceId;
  std::string MasterRegion;
  std::string EngineVersion;
  std::string MemorySize;
  std::string VolumeSize;
  std::string VpcId;
  std::string SubnetId;
  std::string Name;
  std::string Id;
  std::int64_t Count = 0;  // read and ignored: one instance is bought
  std::string ChargeType;  // "PREPAID" or "POSTPAID_BY_HOUR"
  std::string ChargePeriod;
  std::string Password;  // plain or password cipher text; empty: a random one
  std::string UserName;  // the further account; "root": none
  std::string Location;
  std::string APISecret;
  std::string CharacterSet;
  std::string LowerCaseTableNames;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlVmInput::CallBack),
                      json::Field("guid", &MysqlVmInput::Guid),
                      json::Field("seed", &MysqlVmInput::Seed),
                      json::Field("provider_params", &MysqlVmInput::ProviderParams),
                      json::Field("instance_role", &MysqlVmInput::InstanceRole),
                      json::Field("master_instance_id", &MysqlVmInput::MasterInstanceId),
                      json::Field("master_region", &MysqlVmInput::MasterRegion),
                      json::Field("engine_version", &MysqlVmInput::EngineVersion),
                      json::Field("memory_size", &MysqlVmInput::MemorySize),
                      json::Field("volume_size", &MysqlVmInput::VolumeSize),
                      json::Field("vpc_id", &MysqlVmInput::VpcId),
                      json::Field("subnet_id", &MysqlVmInput::SubnetId),
                      json::Field("name", &MysqlVmInput::Name),
                      json::Field("id", &MysqlVmInput::Id),
                      json::Field("count", &MysqlVmInput::Count),
                      json::Field("charge_type", &MysqlVmInput::ChargeType),
                      json::Field("charge_period", &MysqlVmInput::ChargePeriod),
                      json::Field("password", &MysqlVmInput::Password),
                      json::Field("user_name", &MysqlVmInput::UserName),
                      json::Field("location", &MysqlVmInput::Location),
                      json::Field("api_secret", &MysqlVmInput::APISecret),
                      json::Field("character_set", &MysqlVmInput::CharacterSet),
                      json::Field("lower_case_table_names", &MysqlVmInput::LowerCaseTableNames)};
  }
};

// Every key but "errorCode" and "errorMessage" is left out when empty.
struct MysqlVmOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string RequestId;
  std::string Guid;
  std::string Id;
  std::string PrivateIp;
  std::string Port;
  std::string UserName;
  std::string Password;  // always password cipher text
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlVmOutput::CallBack),
                      json::Embed(&MysqlVmOutput::Res),
                      json::Field("request_id", &MysqlVmOutput::RequestId),
                      json::Field("guid", &MysqlVmOutput::Guid),
                      json::Field("id", &MysqlVmOutput::Id),
                      json::Field("private_ip", &MysqlVmOutput::PrivateIp),
                      json::Field("private_port", &MysqlVmOutput::Port),
                      json::Field("user_name", &MysqlVmOutput::UserName),
                      json::Field("password", &MysqlVmOutput::Password)};
  }
};

struct MysqlCreateBackupInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string MysqlId;
  std::string BackUpMethod;  // "logical" or "physical", in any case
  std::string BackUpDatabase;
  std::string BackUpTable;  // a list text of table names; empty: the whole database
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlCreateBackupInput::CallBack),
                      json::Field("guid", &MysqlCreateBackupInput::Guid),
                      json::Field("provider_params", &MysqlCreateBackupInput::ProviderParams),
                      json::Field("mysql_id", &MysqlCreateBackupInput::MysqlId),
                      json::Field("backup_method", &MysqlCreateBackupInput::BackUpMethod),
                      json::Field("backup_database", &MysqlCreateBackupInput::BackUpDatabase),
                      json::Field("backup_table", &MysqlCreateBackupInput::BackUpTable),
                      json::Field("location", &MysqlCreateBackupInput::Location),
                      json::Field("api_secret", &MysqlCreateBackupInput::APISecret)};
  }
};

struct MysqlCreateBackupOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string BackupId;  // decimal text
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlCreateBackupOutput::CallBack), json::Embed(&MysqlCreateBackupOutput::Res),
                      json::Field("guid", &MysqlCreateBackupOutput::Guid),
                      json::Field("backup_id", &MysqlCreateBackupOutput::BackupId)};
  }
};

struct MysqlDeleteBackupInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string MySqlId;
  std::string BackupId;  // decimal text, compared as text with the cloud's ids
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlDeleteBackupInput::CallBack),
                      json::Field("guid", &MysqlDeleteBackupInput::Guid),
                      json::Field("provider_params", &MysqlDeleteBackupInput::ProviderParams),
                      json::Field("mysql_id", &MysqlDeleteBackupInput::MySqlId),
                      json::Field("backup_id", &MysqlDeleteBackupInput::BackupId),
                      json::Field("location", &MysqlDeleteBackupInput::Location),
                      json::Field("api_secret", &MysqlDeleteBackupInput::APISecret)};
  }
};

struct MysqlBindSecurityGroupInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string MySqlId;
  std::string SecurityGroupIds;  // a list text: "sg-1,sg-2" or "[sg-1,sg-2]"
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlBindSecurityGroupInput::CallBack),
                      json::Field("guid", &MysqlBindSecurityGroupInput::Guid),
                      json::Field("provider_params", &MysqlBindSecurityGroupInput::ProviderParams),
                      json::Field("mysql_id", &MysqlBindSecurityGroupInput::MySqlId),
                      json::Field("security_group_ids", &MysqlBindSecurityGroupInput::SecurityGroupIds),
                      json::Field("location", &MysqlBindSecurityGroupInput::Location),
                      json::Field("api_secret", &MysqlBindSecurityGroupInput::APISecret)};
  }
};

// The output of delete-backup and bind-security-group.
struct MysqlGuidOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&MysqlGuidOutput::CallBack), json::Embed(&MysqlGuidOutput::Res),
                      json::Field("guid", &MysqlGuidOutput::Guid)};
  }
};

std::unique_ptr<Plugin> NewMysqlPlugin();

// ---- Shared by the actions ----

// One DescribeDBInstances for the id: the one instance, nothing when the
// answer lists none, an error when the call fails or lists more than one.
ErrorOr<std::optional<cloud::cdb::Instance>> queryMysqlVMInstancesInfo(const cloud::Client& client,
                                                                       const std::string& id);

// Every backup of the instance, asked for page by page.
ErrorOr<std::vector<cloud::cdb::Backup>> describeBackups(const cloud::Client& client, const std::string& id);

// The workers, one input each (exposed for tests).
Error createMysqlVm(MysqlVmInput& input, MysqlVmOutput& output);
Error terminateMysqlVm(MysqlVmInput& input, MysqlVmOutput& output);
Error restartMysqlVm(MysqlVmInput& input, MysqlVmOutput& output);
Error createMysqlBackup(MysqlCreateBackupInput& input, MysqlCreateBackupOutput& output);
Error deleteMysqlBackup(MysqlDeleteBackupInput& input, MysqlGuidOutput& output);
Error bindMysqlSecurityGroup(MysqlBindSecurityGroupInput& input, MysqlGuidOutput& output);

// ---- For the business plugin ----
// These take the provider parameters text as given (no joining; a malformed
// part is ignored, the pairs before it used) and pass cloud errors on
// unchanged; each builds its own client, so concurrent calls are safe.

// The instances whose "instanceId" or "vip" (the filter type) is one of the
// values, in the cloud's order; one DescribeDBInstances with Limit = the
// number of values. Any other filter type fails before a cloud call.
ErrorOr<std::vector<cloud::cdb::Instance>> QueryMysqlInstance(const std::string& provider_params,
                                                              const std::string& filter_type,
                                                              const std::vector<std::string>& values);

// The ids of the instance's security groups, in the cloud's order.
ErrorOr<std::vector<std::string>> QueryMySqlInstanceSecurityGroups(const std::string& provider_params,
                                                                   const std::string& instance_id);

// Makes the list the instance's whole set of security groups: a caller that
// adds a group passes the groups to keep together with the new one.
Error BindMySqlInstanceSecurityGroups(const std::string& provider_params, const std::string& instance_id,
                                      const std::vector<std::string>& security_group_ids);

}  // namespace skarvel
