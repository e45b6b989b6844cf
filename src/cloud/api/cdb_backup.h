// Records of the cdb API (service cdb, 2017-03-20) for the backups of a
// MySQL instance: listing them page by page, creating one and deleting one.
// A backup's id is a 64-bit integer; its Status is "RUNNING", "SUCCESS" or
// "FAILED". Request fields follow the client's rules. Plain data;
// thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud::cdb {

// The most entries one DescribeBackups answers.
inline constexpr std::int64_t kBackupsPageLimit = 100;

struct Backup {
  std::int64_t BackupId = 0;
  std::string Status;
  static constexpr auto Fields() {
    return std::tuple{json::Field("BackupId", &Backup::BackupId), json::Field("Status", &Backup::Status)};
  }
};

struct DescribeBackupsRequest {
  std::optional<std::string> InstanceId{};
  std::optional<std::int64_t> Offset{};
  std::optional<std::int64_t> Limit{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &DescribeBackupsRequest::InstanceId),
                      json::Field("Offset", &DescribeBackupsRequest::Offset),
                      json::Field("Limit", &DescribeBackupsRequest::Limit)};
  }
};

struct DescribeBackupsResponse {
  std::int64_t TotalCount = 0;
  std::vector<Backup> Items{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeBackupsResponse::TotalCount),
                      json::Field("Items", &DescribeBackupsResponse::Items),
                      json::Field("RequestId", &DescribeBackupsResponse::RequestId)};
  }
};

// A database, or one table of it, to back up; a database alone leaves Table out.
struct BackupItem {
  std::optional<std::string> Db{};
  std::optional<std::string> Table{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Db", &BackupItem::Db), json::Field("Table", &BackupItem::Table)};
  }
};

struct CreateBackupRequest {
  std::optional<std::string> InstanceId{};
  std::optional<std::string> BackupMethod{};  // "logical" or "physical"
  std::vector<BackupItem> BackupDBTableList{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &CreateBackupRequest::InstanceId),
                      json::Field("BackupMethod", &CreateBackupRequest::BackupMethod),
                      json::Field("BackupDBTableList", &CreateBackupRequest::BackupDBTableList)};
  }
};

struct CreateBackupResponse {
  std::int64_t BackupId = 0;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("BackupId", &CreateBackupResponse::BackupId),
                      json::Field("RequestId", &CreateBackupResponse::RequestId)};
  }
};

struct DeleteBackupRequest {
  std::optional<std::string> InstanceId{};
  std::optional<std::int64_t> BackupId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &DeleteBackupRequest::InstanceId),
                      json::Field("BackupId", &DeleteBackupRequest::BackupId)};
  }
};

}  // namespace skarvel::cloud::cdb
