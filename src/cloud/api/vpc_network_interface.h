// Records of the VPC API (service vpc, 2017-03-12) for elastic network
// interfaces, which the "elastic-nic" plugin sends and reads. Only the
// parameters set and the answer fields read are declared; unknown answer
// fields are ignored and missing ones read as empty. Request fields follow
// the client's rules (optional: sent when set; lists: sent when not empty).
// Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

// One private address of an interface.
struct PrivateIpAddressEntry {
  std::string PrivateIpAddress;
  bool Primary = false;
  static constexpr auto Fields() {
    return std::tuple{json::Field("PrivateIpAddress", &PrivateIpAddressEntry::PrivateIpAddress),
                      json::Field("Primary", &PrivateIpAddressEntry::Primary)};
  }
};

// One interface as the cloud lists it. State is "PENDING", "AVAILABLE",
// "ATTACHING", "DETACHING" or "DELETING"; only "AVAILABLE" means settled and
// not attached.
struct NetworkInterface {
  std::string NetworkInterfaceId;
  std::string NetworkInterfaceName;
  std::string VpcId;
  std::string SubnetId;
  std::string State;
  std::vector<std::string> GroupSet{};
  std::vector<PrivateIpAddressEntry> PrivateIpAddressSet{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("NetworkInterfaceId", &NetworkInterface::NetworkInterfaceId),
                      json::Field("NetworkInterfaceName", &NetworkInterface::NetworkInterfaceName),
                      json::Field("VpcId", &NetworkInterface::VpcId),
                      json::Field("SubnetId", &NetworkInterface::SubnetId),
                      json::Field("State", &NetworkInterface::State),
                      json::Field("GroupSet", &NetworkInterface::GroupSet),
                      json::Field("PrivateIpAddressSet", &NetworkInterface::PrivateIpAddressSet)};
  }
};

struct DescribeNetworkInterfacesRequest {
  std::vector<std::string> NetworkInterfaceIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("NetworkInterfaceIds", &DescribeNetworkInterfacesRequest::NetworkInterfaceIds)};
  }
};

struct DescribeNetworkInterfacesResponse {
  std::int64_t TotalCount = 0;
  std::vector<NetworkInterface> NetworkInterfaceSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeNetworkInterfacesResponse::TotalCount),
                      json::Field("NetworkInterfaceSet", &DescribeNetworkInterfacesResponse::NetworkInterfaceSet),
                      json::Field("RequestId", &DescribeNetworkInterfacesResponse::RequestId)};
  }
};

struct CreateNetworkInterfaceRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> SubnetId{};
  std::optional<std::string> NetworkInterfaceName{};
  std::vector<std::string> SecurityGroupIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcId", &CreateNetworkInterfaceRequest::VpcId),
                      json::Field("SubnetId", &CreateNetworkInterfaceRequest::SubnetId),
                      json::Field("NetworkInterfaceName", &CreateNetworkInterfaceRequest::NetworkInterfaceName),
                      json::Field("SecurityGroupIds", &CreateNetworkInterfaceRequest::SecurityGroupIds)};
  }
};

struct CreateNetworkInterfaceResponse {
  vpc::NetworkInterface NetworkInterface;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("NetworkInterface", &CreateNetworkInterfaceResponse::NetworkInterface),
                      json::Field("RequestId", &CreateNetworkInterfaceResponse::RequestId)};
  }
};

struct DeleteNetworkInterfaceRequest {
  std::optional<std::string> NetworkInterfaceId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("NetworkInterfaceId", &DeleteNetworkInterfaceRequest::NetworkInterfaceId)};
  }
};

using DeleteNetworkInterfaceResponse = RequestIdResponse;

// The request of both AttachNetworkInterface and DetachNetworkInterface.
struct NetworkInterfaceInstanceRequest {
  std::optional<std::string> NetworkInterfaceId{};
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("NetworkInterfaceId", &NetworkInterfaceInstanceRequest::NetworkInterfaceId),
                      json::Field("InstanceId", &NetworkInterfaceInstanceRequest::InstanceId)};
  }
};

using AttachNetworkInterfaceRequest = NetworkInterfaceInstanceRequest;
using DetachNetworkInterfaceRequest = NetworkInterfaceInstanceRequest;
using AttachNetworkInterfaceResponse = RequestIdResponse;
using DetachNetworkInterfaceResponse = RequestIdResponse;

}  // namespace skarvel::cloud::vpc
