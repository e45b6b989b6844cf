// Records of the VPC API (service vpc, 2017-03-12) for subnets, which the
// "subnet" plugin sends and reads. Only the parameters set and the answer
// fields read are declared; unknown answer fields are ignored and missing
// ones read as empty. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

// Read only from answers, so the fields are plain strings: one the cloud leaves out reads as ""
// and cannot be told from one it sent empty.
struct Subnet {
  std::string SubnetId;
  std::string SubnetName;
  std::string VpcId;
  std::string CidrBlock;
  std::string Zone;
  std::string RouteTableId;  // the route table the subnet uses
  static constexpr auto Fields() {
    // The binder reaches a member only through this tuple, so a member added above also needs an
    // entry here.
    return std::tuple{json::Field("SubnetId", &Subnet::SubnetId),     json::Field("SubnetName", &Subnet::SubnetName),
                      json::Field("VpcId", &Subnet::VpcId),           json::Field("CidrBlock", &Subnet::CidrBlock),
                      json::Field("Zone", &Subnet::Zone),             json::Field("RouteTableId", &Subnet::RouteTableId)};
  }
};

// An unset field is left out, but one set to "" is sent. Designated initialisers must keep the
// order of declaration: .VpcId may come before .Zone, not after it.
struct CreateSubnetRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> SubnetName{};
  std::optional<std::string> CidrBlock{};
  std::optional<std::string> Zone{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcId", &CreateSubnetRequest::VpcId),
                      json::Field("SubnetName", &CreateSubnetRequest::SubnetName),
                      json::Field("CidrBlock", &CreateSubnetRequest::CidrBlock),
                      json::Field("Zone", &CreateSubnetRequest::Zone)};
  }
};

struct CreateSubnetResponse {
  // The type is qualified because the member takes the same name and hides it inside this struct.
  vpc::Subnet Subnet;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Subnet", &CreateSubnetResponse::Subnet),
                      json::Field("RequestId", &CreateSubnetResponse::RequestId)};
  }
};

// An empty SubnetIds is left out, so the request then names no subnet; a list holding one "" is
// still sent.
struct DescribeSubnetsRequest {
  std::vector<std::string> SubnetIds{};
  static constexpr auto Fields() { return std::tuple{json::Field("SubnetIds", &DescribeSubnetsRequest::SubnetIds)}; }
};

struct DescribeSubnetsResponse {
  // Bound on its own, not computed from SubnetSet: it stays 0 when the answer has no count, even
  // if the set has entries.
  std::int64_t TotalCount = 0;
  std::vector<Subnet> SubnetSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeSubnetsResponse::TotalCount),
                      json::Field("SubnetSet", &DescribeSubnetsResponse::SubnetSet),
                      json::Field("RequestId", &DescribeSubnetsResponse::RequestId)};
  }
};

// The id has to be set by the caller; a default record encodes without it.
struct DeleteSubnetRequest {
  std::optional<std::string> SubnetId{};
  static constexpr auto Fields() { return std::tuple{json::Field("SubnetId", &DeleteSubnetRequest::SubnetId)}; }
};

using DeleteSubnetResponse = RequestIdResponse;

}  // namespace skarvel::cloud::vpc
