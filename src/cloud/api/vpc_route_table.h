// Records of the VPC API (service vpc, 2017-03-12) that create, delete and
// associate route tables, which the "route-table" and "subnet" plugins send
// and read. The route table itself and DescribeRouteTables are in
// vpc_vpc.h. Only the parameters set and the answer fields read are
// declared. Plain data.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "cloud/api/common.h"
#include "cloud/api/vpc_vpc.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

struct CreateRouteTableRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> RouteTableName{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcId", &CreateRouteTableRequest::VpcId),
                      json::Field("RouteTableName", &CreateRouteTableRequest::RouteTableName)};
  }
};

struct CreateRouteTableResponse {
  vpc::RouteTable RouteTable;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTable", &CreateRouteTableResponse::RouteTable),
                      json::Field("RequestId", &CreateRouteTableResponse::RequestId)};
  }
};

struct DeleteRouteTableRequest {
  std::optional<std::string> RouteTableId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableId", &DeleteRouteTableRequest::RouteTableId)};
  }
};

using DeleteRouteTableResponse = RequestIdResponse;

// Makes the subnet use the route table, in place of the one it used.
struct ReplaceRouteTableAssociationRequest {
  std::optional<std::string> SubnetId{};
  std::optional<std::string> RouteTableId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("SubnetId", &ReplaceRouteTableAssociationRequest::SubnetId),
                      json::Field("RouteTableId", &ReplaceRouteTableAssociationRequest::RouteTableId)};
  }
};

using ReplaceRouteTableAssociationResponse = RequestIdResponse;

}  // namespace skarvel::cloud::vpc
