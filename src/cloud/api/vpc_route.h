// Records of the VPC API (service vpc, 2017-03-12) that add, remove and check
// single routes of a route table, which the "route-policy" plugin sends and
// reads. The listed route and route table are in vpc_vpc.h. Only the
// parameters set and the answer fields read are declared. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "cloud/api/vpc_vpc.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

// A route as sent: to add one, its destination and next hop; to remove one,
// only its id.
struct RouteParam {
  std::optional<std::uint64_t> RouteId{};
  std::optional<std::string> DestinationCidrBlock{};
  std::optional<std::string> GatewayType{};
  std::optional<std::string> GatewayId{};
  std::optional<std::string> RouteDescription{};
  std::optional<bool> Enabled{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteId", &RouteParam::RouteId),
                      json::Field("DestinationCidrBlock", &RouteParam::DestinationCidrBlock),
                      json::Field("GatewayType", &RouteParam::GatewayType),
                      json::Field("GatewayId", &RouteParam::GatewayId),
                      json::Field("RouteDescription", &RouteParam::RouteDescription),
                      json::Field("Enabled", &RouteParam::Enabled)};
  }
};

struct CreateRoutesRequest {
  std::optional<std::string> RouteTableId{};
  std::vector<RouteParam> Routes{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableId", &CreateRoutesRequest::RouteTableId),
                      json::Field("Routes", &CreateRoutesRequest::Routes)};
  }
};

// TotalCount: the number of routes added; RouteTableSet: the table with its routes.
struct CreateRoutesResponse {
  std::int64_t TotalCount = 0;
  std::vector<RouteTable> RouteTableSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &CreateRoutesResponse::TotalCount),
                      json::Field("RouteTableSet", &CreateRoutesResponse::RouteTableSet),
                      json::Field("RequestId", &CreateRoutesResponse::RequestId)};
  }
};

struct DeleteRoutesRequest {
  std::optional<std::string> RouteTableId{};
  std::vector<RouteParam> Routes{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableId", &DeleteRoutesRequest::RouteTableId),
                      json::Field("Routes", &DeleteRoutesRequest::Routes)};
  }
};

using DeleteRoutesResponse = RequestIdResponse;

struct DescribeRouteConflictsRequest {
  std::optional<std::string> RouteTableId{};
  std::vector<std::string> DestinationCidrBlocks{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableId", &DescribeRouteConflictsRequest::RouteTableId),
                      json::Field("DestinationCidrBlocks", &DescribeRouteConflictsRequest::DestinationCidrBlocks)};
  }
};

// The routes of the table whose destination overlaps one destination asked about.
struct RouteConflict {
  std::string RouteTableId;
  std::string DestinationCidrBlock;
  std::vector<Route> ConflictSet{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableId", &RouteConflict::RouteTableId),
                      json::Field("DestinationCidrBlock", &RouteConflict::DestinationCidrBlock),
                      json::Field("ConflictSet", &RouteConflict::ConflictSet)};
  }
};

struct DescribeRouteConflictsResponse {
  std::vector<RouteConflict> RouteConflictSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteConflictSet", &DescribeRouteConflictsResponse::RouteConflictSet),
                      json::Field("RequestId", &DescribeRouteConflictsResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::vpc
