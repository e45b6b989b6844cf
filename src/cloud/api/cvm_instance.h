// Records of the cvm API (service cvm, 2017-03-12) that the "vm" plugin and
// the plugins built on it send and read. Only the parameters the plugins set
// and the answer fields they read are declared; unknown answer fields are
// ignored and missing ones read as empty. Request fields follow the client's
// rules (optional: sent when set; lists: sent when not empty).
//
// RunInstancesRequest carries the machine's login password: it is handed to
// the client and nowhere else, never formatted into a log line or an error.
// Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::cvm {

// One machine as DescribeInstances lists it.
struct Instance {
  // This is the id that the requests below take in their InstanceIds lists; InstanceName is only a
  // label.
  std::string InstanceId;
  std::string InstanceName;
  std::string InstanceState;
  // Zero here can mean that the answer left the number out, since a missing field keeps the
  // default. The key is "CPU" in capitals, while InstanceTypeQuotaItem reads "Cpu": each follows
  // its own answer, so the two spellings must not be made alike.
  std::int64_t CPU = 0;
  std::int64_t Memory = 0;
  std::vector<std::string> PrivateIpAddresses{};
  std::vector<std::string> PublicIpAddresses{};
  std::vector<std::string> SecurityGroupIds{};
  static constexpr auto Fields() {
    // Each entry ties a JSON key to the member it fills. A member added to the struct but not
    // listed here compiles, yet is never read from an answer; the same holds for sending in the
    // request records.
    return std::tuple{json::Field("InstanceId", &Instance::InstanceId),
                      json::Field("InstanceName", &Instance::InstanceName),
                      json::Field("InstanceState", &Instance::InstanceState),
                      json::Field("CPU", &Instance::CPU),
                      json::Field("Memory", &Instance::Memory),
                      json::Field("PrivateIpAddresses", &Instance::PrivateIpAddresses),
                      json::Field("PublicIpAddresses", &Instance::PublicIpAddresses),
                      json::Field("SecurityGroupIds", &Instance::SecurityGroupIds)};
  }
};

// An empty InstanceIds list is left out of the call rather than sent as "no machines". With
// Filters empty too, the query is not narrowed at all, so a caller holding a list that may be
// empty must check it first.
struct DescribeInstancesRequest {
  std::vector<std::string> InstanceIds{};
  std::vector<Filter> Filters{};
  // Offset and Limit page through the matches. With 45 matches and a Limit of 20, offsets 0, 20
  // and 40 bring 20, 20 and 5 machines. An Offset set to 0 is still sent; only an unset one is
  // omitted.
  std::optional<std::int64_t> Offset{};
  std::optional<std::int64_t> Limit{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &DescribeInstancesRequest::InstanceIds),
                      json::Field("Filters", &DescribeInstancesRequest::Filters),
                      json::Field("Offset", &DescribeInstancesRequest::Offset),
                      json::Field("Limit", &DescribeInstancesRequest::Limit)};
  }
};

struct DescribeInstancesResponse {
  // Counts all matches of the query, not the machines in this answer, so it can exceed
  // InstanceSet.size() when the result spans several pages.
  std::int64_t TotalCount = 0;
  std::vector<Instance> InstanceSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeInstancesResponse::TotalCount),
                      json::Field("InstanceSet", &DescribeInstancesResponse::InstanceSet),
                      json::Field("RequestId", &DescribeInstancesResponse::RequestId)};
  }
};

struct Placement {
  std::optional<std::string> Zone{};
  // Optional, so that a project id of 0 can be sent and stays distinct from naming no project.
  std::optional<std::int64_t> ProjectId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Zone", &Placement::Zone), json::Field("ProjectId", &Placement::ProjectId)};
  }
};

// Terms for a machine paid in advance; they belong with the InstanceChargeType of the enclosing
// RunInstancesRequest, which is set separately.
struct InstanceChargePrepaid {
  std::optional<std::int64_t> Period{};
  std::optional<std::string> RenewFlag{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Period", &InstanceChargePrepaid::Period),
                      json::Field("RenewFlag", &InstanceChargePrepaid::RenewFlag)};
  }
};

struct SystemDisk {
  std::optional<std::string> DiskType{};
  std::optional<std::int64_t> DiskSize{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("DiskType", &SystemDisk::DiskType), json::Field("DiskSize", &SystemDisk::DiskSize)};
  }
};

struct VirtualPrivateCloud {
  std::optional<std::string> VpcId{};
  std::optional<std::string> SubnetId{};
  // Left empty, the list is not sent and the choice of private address stays with the cloud.
  std::vector<std::string> PrivateIpAddresses{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcId", &VirtualPrivateCloud::VpcId),
                      json::Field("SubnetId", &VirtualPrivateCloud::SubnetId),
                      json::Field("PrivateIpAddresses", &VirtualPrivateCloud::PrivateIpAddresses)};
  }
};

struct InternetAccessible {
  std::optional<std::int64_t> InternetMaxBandwidthOut{};
  // Has three states: true and false are both sent, while unset leaves the decision to the API.
  // Replacing it with a plain bool would lose the last one.
  std::optional<bool> PublicIpAssigned{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InternetMaxBandwidthOut", &InternetAccessible::InternetMaxBandwidthOut),
                      json::Field("PublicIpAssigned", &InternetAccessible::PublicIpAssigned)};
  }
};

struct LoginSettings {
  // Being listed in Fields(), the password appears in clear in any JSON text built from this
  // record or from the RunInstancesRequest around it, so such a text must not be logged either.
  std::optional<std::string> Password{};
  static constexpr auto Fields() { return std::tuple{json::Field("Password", &LoginSettings::Password)}; }
};

// Describes the machine to buy as nested objects, each omitted whole while its optional is unset.
// No member holds a number of machines, so that is left to the API's default.
struct RunInstancesRequest {
  // The cvm:: prefix is needed because the member has the same name as its type: an unqualified
  // Placement would change meaning inside the class, which compilers may reject. The other nested
  // members are qualified for the same reason.
  std::optional<cvm::Placement> Placement{};
  std::optional<std::string> ImageId{};
  std::optional<std::string> InstanceChargeType{};
  std::optional<cvm::InstanceChargePrepaid> InstanceChargePrepaid{};
  std::optional<std::string> InstanceType{};
  std::optional<cvm::SystemDisk> SystemDisk{};
  std::optional<cvm::VirtualPrivateCloud> VirtualPrivateCloud{};
  std::optional<cvm::InternetAccessible> InternetAccessible{};
  std::optional<std::string> InstanceName{};
  std::optional<cvm::LoginSettings> LoginSettings{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Placement", &RunInstancesRequest::Placement),
                      json::Field("ImageId", &RunInstancesRequest::ImageId),
                      json::Field("InstanceChargeType", &RunInstancesRequest::InstanceChargeType),
                      json::Field("InstanceChargePrepaid", &RunInstancesRequest::InstanceChargePrepaid),
                      json::Field("InstanceType", &RunInstancesRequest::InstanceType),
                      json::Field("SystemDisk", &RunInstancesRequest::SystemDisk),
                      json::Field("VirtualPrivateCloud", &RunInstancesRequest::VirtualPrivateCloud),
                      json::Field("InternetAccessible", &RunInstancesRequest::InternetAccessible),
                      json::Field("InstanceName", &RunInstancesRequest::InstanceName),
                      json::Field("LoginSettings", &RunInstancesRequest::LoginSettings)};
  }
};

struct RunInstancesResponse {
  // Names the machines ordered, which may not be running yet; DescribeInstances with these ids
  // shows their InstanceState. A missing list reads as empty, so check before taking the first id.
  std::vector<std::string> InstanceIdSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIdSet", &RunInstancesResponse::InstanceIdSet),
                      json::Field("RequestId", &RunInstancesResponse::RequestId)};
  }
};

// The request of TerminateInstances, StartInstances and StopInstances.
struct InstanceIdsRequest {
  // The request names below are aliases of this one type, so the type alone cannot tell
  // terminating from starting or stopping: the action has to be given separately, and the compiler
  // will not catch a mix-up.
  std::vector<std::string> InstanceIds{};
  static constexpr auto Fields() { return std::tuple{json::Field("InstanceIds", &InstanceIdsRequest::InstanceIds)}; }
};

using TerminateInstancesRequest = InstanceIdsRequest;
using StartInstancesRequest = InstanceIdsRequest;
using StopInstancesRequest = InstanceIdsRequest;
using TerminateInstancesResponse = RequestIdResponse;
using StartInstancesResponse = RequestIdResponse;
using StopInstancesResponse = RequestIdResponse;

// The groups given replace those the machines have. To add sg-b to a machine in sg-a, send both,
// starting from the SecurityGroupIds that DescribeInstances returned. An empty SecurityGroups list
// is not sent, so this record cannot ask for all groups to be removed.
struct ModifyInstancesAttributeRequest {
  std::vector<std::string> InstanceIds{};
  std::vector<std::string> SecurityGroups{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceIds", &ModifyInstancesAttributeRequest::InstanceIds),
                      json::Field("SecurityGroups", &ModifyInstancesAttributeRequest::SecurityGroups)};
  }
};

using ModifyInstancesAttributeResponse = RequestIdResponse;

// One instance type on offer in a zone.
struct InstanceTypeQuotaItem {
  // The same InstanceType can be listed for several zones and charge types, so an offer is
  // identified by Zone, InstanceType and InstanceChargeType together.
  std::string Zone;
  std::string InstanceType;
  std::string InstanceChargeType;
  std::string InstanceFamily;
  std::int64_t Cpu = 0;
  std::int64_t Memory = 0;
  std::string Status;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Zone", &InstanceTypeQuotaItem::Zone),
                      json::Field("InstanceType", &InstanceTypeQuotaItem::InstanceType),
                      json::Field("InstanceChargeType", &InstanceTypeQuotaItem::InstanceChargeType),
                      json::Field("InstanceFamily", &InstanceTypeQuotaItem::InstanceFamily),
                      json::Field("Cpu", &InstanceTypeQuotaItem::Cpu),
                      json::Field("Memory", &InstanceTypeQuotaItem::Memory),
                      json::Field("Status", &InstanceTypeQuotaItem::Status)};
  }
};

// Has no paging members, unlike DescribeInstancesRequest: the filters are the only way to shorten
// the answer, and without them it is not narrowed.
struct DescribeZoneInstanceConfigInfosRequest {
  std::vector<Filter> Filters{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Filters", &DescribeZoneInstanceConfigInfosRequest::Filters)};
  }
};

struct DescribeZoneInstanceConfigInfosResponse {
  // Empty both when nothing matches the filters and when the answer lacks the field; the record
  // does not tell these apart.
  std::vector<InstanceTypeQuotaItem> InstanceTypeQuotaSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceTypeQuotaSet", &DescribeZoneInstanceConfigInfosResponse::InstanceTypeQuotaSet),
                      json::Field("RequestId", &DescribeZoneInstanceConfigInfosResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::cvm
