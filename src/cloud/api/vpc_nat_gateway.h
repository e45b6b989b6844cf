// Records for NAT gateways: the VPC API's (service vpc, 2017-03-12) listing
// of a gateway's public addresses, and the legacy VPC API's gateway actions
// (cloud/legacy_client.h), whose request fields are optional and named by
// their query names. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud::vpc {

// Both strings start out empty, so an entry that arrives without an id looks the same as one whose
// id is empty. In Fields(), the quoted key is the name used on the wire: renaming a member alone
// changes nothing there, while a member missing from the list is neither sent nor read.
struct NatGatewayAddress {
  std::string AddressId;
  std::string PublicIpAddress;
  static constexpr auto Fields() {
    return std::tuple{json::Field("AddressId", &NatGatewayAddress::AddressId),
                      json::Field("PublicIpAddress", &NatGatewayAddress::PublicIpAddress)};
  }
};

struct NatGateway {
  std::string NatGatewayId;
  // Each element is read through NatGatewayAddress's own Fields(). An empty list can mean either a
  // gateway with no address or an answer without the key.
  std::vector<NatGatewayAddress> PublicIpAddressSet{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("NatGatewayId", &NatGateway::NatGatewayId),
                      json::Field("PublicIpAddressSet", &NatGateway::PublicIpAddressSet)};
  }
};

// One letter apart from the legacy DescribeNatGatewayRequest below, which belongs to the other API
// and takes a single id under a lower-case key instead of a list.
struct DescribeNatGatewaysRequest {
  std::vector<std::string> NatGatewayIds{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("NatGatewayIds", &DescribeNatGatewaysRequest::NatGatewayIds)};
  }
};

struct DescribeNatGatewaysResponse {
  std::int64_t TotalCount = 0;
  std::vector<NatGateway> NatGatewaySet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeNatGatewaysResponse::TotalCount),
                      json::Field("NatGatewaySet", &DescribeNatGatewaysResponse::NatGatewaySet),
                      json::Field("RequestId", &DescribeNatGatewaysResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::vpc

namespace skarvel::cloud::legacy {

struct CreateNatGatewayRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> NatName{};
  std::optional<std::int64_t> MaxConcurrent{};
  std::optional<std::int64_t> Bandwidth{};
  std::optional<std::int64_t> AutoAllocEipNum{};
  // A list has no unset state, so leaving it empty is the way to omit it. AutoAllocEipNum differs:
  // set to 0 it still holds a value, and nullopt is what omits it.
  std::vector<std::string> AssignedEipSet{};
  static constexpr auto Fields() {
    using R = CreateNatGatewayRequest;
    return std::tuple{json::Field("vpcId", &R::VpcId),
                      json::Field("natName", &R::NatName),
                      json::Field("maxConcurrent", &R::MaxConcurrent),
                      json::Field("bandwidth", &R::Bandwidth),
                      json::Field("autoAllocEipNum", &R::AutoAllocEipNum),
                      json::Field("assignedEipSet", &R::AssignedEipSet)};
  }
};

struct CreateNatGatewayResponse {
  // Stays unset when the answer carries no id, so check it before use. The legacy requests below
  // name a gateway by the key natId, not natGatewayId.
  std::optional<std::string> NatGatewayId{};
  static constexpr auto Fields() { return std::tuple{json::Field("natGatewayId", &CreateNatGatewayResponse::NatGatewayId)}; }
};

struct DescribeNatGatewayRequest {
  std::optional<std::string> NatId{};
  static constexpr auto Fields() { return std::tuple{json::Field("natId", &DescribeNatGatewayRequest::NatId)}; }
};

// Only the number of gateways listed is read.
struct DescribeNatGatewayResponse {
  // RawJson elements need no record describing a gateway's layout, and Data.size() gives the
  // number. A missing list and an empty one both count as 0.
  std::vector<json::RawJson> Data{};
  static constexpr auto Fields() { return std::tuple{json::Field("data", &DescribeNatGatewayResponse::Data)}; }
};

struct DeleteNatGatewayRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> NatId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("vpcId", &DeleteNatGatewayRequest::VpcId),
                      json::Field("natId", &DeleteNatGatewayRequest::NatId)};
  }
};

// EipBindNatGateway and EipUnBindNatGateway: one address to (un)bind.
struct EipNatGatewayRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> NatId{};
  // Stays a list even for one address, with the same key and type as in CreateNatGatewayRequest.
  // Nothing in the record says whether to bind or unbind; the action it is sent with decides that.
  std::vector<std::string> AssignedEipSet{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("vpcId", &EipNatGatewayRequest::VpcId),
                      json::Field("natId", &EipNatGatewayRequest::NatId),
                      json::Field("assignedEipSet", &EipNatGatewayRequest::AssignedEipSet)};
  }
};

// The answer of a call that starts a task.
struct TaskStartResponse {
  // Being optional, it keeps an answer without a task id apart from one whose id is 0.
  std::optional<std::int64_t> TaskId{};
  static constexpr auto Fields() { return std::tuple{json::Field("taskId", &TaskStartResponse::TaskId)}; }
};

}  // namespace skarvel::cloud::legacy
