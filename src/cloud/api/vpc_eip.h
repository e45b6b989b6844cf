// Records of the VPC API (service vpc, 2017-03-12) for elastic IPs. Only the
// parameters the plugins set and the answer fields they read are declared;
// unknown answer fields are ignored. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

struct Address {
  std::string AddressId;
  std::string AddressIp;
  std::string AddressStatus;  // "CREATING", "BIND", "UNBIND", ...
  std::string InstanceId;     // what the address is bound to: a machine, a NAT gateway, ...
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressId", &Address::AddressId), json::Field("AddressIp", &Address::AddressIp),
                      json::Field("AddressStatus", &Address::AddressStatus),
                      json::Field("InstanceId", &Address::InstanceId)};
  }
};

struct AllocateAddressesRequest {
  std::optional<std::int64_t> AddressCount{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressCount", &AllocateAddressesRequest::AddressCount)};
  }
};

struct AllocateAddressesResponse {
  std::vector<std::string> AddressSet{};  // the new address ids
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressSet", &AllocateAddressesResponse::AddressSet),
                      json::Field("RequestId", &AllocateAddressesResponse::RequestId)};
  }
};

// The cloud lists 20 addresses a page unless Limit says otherwise (100 at most).
struct DescribeAddressesRequest {
  std::vector<std::string> AddressIds{};
  std::optional<std::int64_t> Offset{};
  std::optional<std::int64_t> Limit{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressIds", &DescribeAddressesRequest::AddressIds),
                      json::Field("Offset", &DescribeAddressesRequest::Offset),
                      json::Field("Limit", &DescribeAddressesRequest::Limit)};
  }
};

struct DescribeAddressesResponse {
  std::int64_t TotalCount = 0;
  std::vector<Address> AddressSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeAddressesResponse::TotalCount),
                      json::Field("AddressSet", &DescribeAddressesResponse::AddressSet),
                      json::Field("RequestId", &DescribeAddressesResponse::RequestId)};
  }
};

struct ReleaseAddressesRequest {
  std::vector<std::string> AddressIds{};
  static constexpr auto Fields() { return std::tuple{json::Field("AddressIds", &ReleaseAddressesRequest::AddressIds)}; }
};

struct AssociateAddressRequest {
  std::optional<std::string> AddressId{};
  std::optional<std::string> InstanceId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressId", &AssociateAddressRequest::AddressId),
                      json::Field("InstanceId", &AssociateAddressRequest::InstanceId)};
  }
};

struct DisassociateAddressRequest {
  std::optional<std::string> AddressId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressId", &DisassociateAddressRequest::AddressId)};
  }
};

}  // namespace skarvel::cloud::vpc
