// Records of the cloud block storage API (service cbs, 2017-03-12) that the
// "storage" plugin sends and reads: buying, listing, attaching, detaching and
// removing disks. Only the parameters the plugin sets and the answer fields it
// reads are declared; unknown answer fields are ignored and missing ones read
// as empty. Request fields follow the client's rules (optional: sent when
// set; lists: sent when not empty). Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::cbs {

// One disk as DescribeDisks lists it. DiskState is "UNATTACHED" or
// "ATTACHED" at rest, with passing states ("ATTACHING", "DETACHING", ...)
// between; InstanceId names the machine of an attached disk.
struct Disk {
  std::string DiskId;
  std::string DiskState;
  std::string InstanceId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("DiskId", &Disk::DiskId), json::Field("DiskState", &Disk::DiskState),
                      json::Field("InstanceId", &Disk::InstanceId)};
  }
};

struct DescribeDisksRequest {
  std::vector<std::string> DiskIds{};
  static constexpr auto Fields() { return std::tuple{json::Field("DiskIds", &DescribeDisksRequest::DiskIds)}; }
};

struct DescribeDisksResponse {
  std::int64_t TotalCount = 0;
  std::vector<Disk> DiskSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeDisksResponse::TotalCount),
                      json::Field("DiskSet", &DescribeDisksResponse::DiskSet),
                      json::Field("RequestId", &DescribeDisksResponse::RequestId)};
  }
};

struct DiskChargePrepaid {
  std::optional<std::uint64_t> Period{};
  std::optional<std::string> RenewFlag{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Period", &DiskChargePrepaid::Period),
                      json::Field("RenewFlag", &DiskChargePrepaid::RenewFlag)};
  }
};

struct Placement {
  std::optional<std::string> Zone{};
  static constexpr auto Fields() { return std::tuple{json::Field("Zone", &Placement::Zone)}; }
};

// Sent in this order: DiskName, DiskType, DiskSize, DiskChargeType,
// DiskChargePrepaid, Placement.
struct CreateDisksRequest {
  std::optional<std::string> DiskName{};
  std::optional<std::string> DiskType{};
  std::optional<std::uint64_t> DiskSize{};
  std::optional<std::string> DiskChargeType{};
  std::optional<cbs::DiskChargePrepaid> DiskChargePrepaid{};
  std::optional<cbs::Placement> Placement{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("DiskName", &CreateDisksRequest::DiskName),
                      json::Field("DiskType", &CreateDisksRequest::DiskType),
                      json::Field("DiskSize", &CreateDisksRequest::DiskSize),
                      json::Field("DiskChargeType", &CreateDisksRequest::DiskChargeType),
                      json::Field("DiskChargePrepaid", &CreateDisksRequest::DiskChargePrepaid),
                      json::Field("Placement", &CreateDisksRequest::Placement)};
  }
};

struct CreateDisksResponse {
  std::vector<std::string> DiskIdSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("DiskIdSet", &CreateDisksResponse::DiskIdSet),
                      json::Field("RequestId", &CreateDisksResponse::RequestId)};
  }
};

struct AttachDisksRequest {
  std::vector<std::string> DiskIds{};
  std::optional<std::string> InstanceId{};
  std::optional<bool> DeleteWithInstance{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("DiskIds", &AttachDisksRequest::DiskIds),
                      json::Field("InstanceId", &AttachDisksRequest::InstanceId),
                      json::Field("DeleteWithInstance", &AttachDisksRequest::DeleteWithInstance)};
  }
};

// The request of DetachDisks and TerminateDisks.
struct DiskIdsRequest {
  std::vector<std::string> DiskIds{};
  static constexpr auto Fields() { return std::tuple{json::Field("DiskIds", &DiskIdsRequest::DiskIds)}; }
};

}  // namespace skarvel::cloud::cbs
