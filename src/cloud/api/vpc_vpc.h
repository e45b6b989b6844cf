// Records of the VPC API (service vpc, 2017-03-12) that the network plugins
// send and read. Only the parameters the plugins set and the answer fields
// they read are declared; unknown answer fields are ignored. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::vpc {

// Serves both as the answer of CreateVpc and as an element of the DescribeVpcs list, so a field
// added here is read from both answers.
struct Vpc {
  std::string VpcId;
  std::string VpcName;
  std::string CidrBlock;
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcId", &Vpc::VpcId), json::Field("VpcName", &Vpc::VpcName),
                      json::Field("CidrBlock", &Vpc::CidrBlock)};
  }
};

// With only VpcName set, CidrBlock does not appear in the request at all; setting it to "" would
// send it as an empty text.
struct CreateVpcRequest {
  std::optional<std::string> VpcName{};
  std::optional<std::string> CidrBlock{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcName", &CreateVpcRequest::VpcName),
                      json::Field("CidrBlock", &CreateVpcRequest::CidrBlock)};
  }
};

struct CreateVpcResponse {
  // Written vpc::Vpc because the member's own name hides the type within the struct.
  vpc::Vpc Vpc;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Vpc", &CreateVpcResponse::Vpc),
                      json::Field("RequestId", &CreateVpcResponse::RequestId)};
  }
};

// Both lists are left out when empty. A lookup by id fills VpcIds and a search by property fills
// Filters; with neither, the request carries no condition.
struct DescribeVpcsRequest {
  std::vector<std::string> VpcIds{};
  std::vector<Filter> Filters{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("VpcIds", &DescribeVpcsRequest::VpcIds),
                      json::Field("Filters", &DescribeVpcsRequest::Filters)};
  }
};

// An empty VpcSet is a normal answer and no error by itself, so the caller has to test for it
// before it takes the first element.
struct DescribeVpcsResponse {
  std::int64_t TotalCount = 0;
  std::vector<Vpc> VpcSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeVpcsResponse::TotalCount),
                      json::Field("VpcSet", &DescribeVpcsResponse::VpcSet),
                      json::Field("RequestId", &DescribeVpcsResponse::RequestId)};
  }
};

// Optional like the other request fields, so a forgotten id is not caught here: the request is
// simply encoded without it.
struct DeleteVpcRequest {
  std::optional<std::string> VpcId{};
  static constexpr auto Fields() { return std::tuple{json::Field("VpcId", &DeleteVpcRequest::VpcId)}; }
};

using DeleteVpcResponse = RequestIdResponse;

// One route of a route table as the cloud lists it; the cloud names a route
// by its numeric id within the table.
struct Route {
  // Unsigned 64-bit, the same type as RouteParam::RouteId, so an id read here can be sent back to
  // remove the route without a conversion. It is 0 when the answer has none.
  std::uint64_t RouteId = 0;
  std::string DestinationCidrBlock;
  std::string GatewayType;
  std::string GatewayId;
  std::string RouteDescription;
  // A missing field also reads as false, so false means "not reported as enabled".
  bool Enabled = false;
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteId", &Route::RouteId),
                      json::Field("DestinationCidrBlock", &Route::DestinationCidrBlock),
                      json::Field("GatewayType", &Route::GatewayType), json::Field("GatewayId", &Route::GatewayId),
                      json::Field("RouteDescription", &Route::RouteDescription),
                      json::Field("Enabled", &Route::Enabled)};
  }
};

// A subnet that uses a route table.
struct RouteTableAssociation {
  // The table's id is repeated in each entry, so an association can be read without the RouteTable
  // that holds it.
  std::string SubnetId;
  std::string RouteTableId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("SubnetId", &RouteTableAssociation::SubnetId),
                      json::Field("RouteTableId", &RouteTableAssociation::RouteTableId)};
  }
};

// Shared by the answers that list tables, create a table and add routes. Route and
// RouteTableAssociation must stay declared above it, since its members name them.
struct RouteTable {
  std::string RouteTableId;
  std::string RouteTableName;
  std::string VpcId;
  // False also when the answer leaves the field out.
  bool Main = false;
  std::vector<RouteTableAssociation> AssociationSet{};
  std::vector<Route> RouteSet{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableId", &RouteTable::RouteTableId),
                      json::Field("RouteTableName", &RouteTable::RouteTableName),
                      json::Field("VpcId", &RouteTable::VpcId), json::Field("Main", &RouteTable::Main),
                      json::Field("AssociationSet", &RouteTable::AssociationSet),
                      json::Field("RouteSet", &RouteTable::RouteSet)};
  }
};

// Works as DescribeVpcsRequest does: an empty list is left out of the request, so ids and filters
// can each be used alone.
struct DescribeRouteTablesRequest {
  std::vector<std::string> RouteTableIds{};
  std::vector<Filter> Filters{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("RouteTableIds", &DescribeRouteTablesRequest::RouteTableIds),
                      json::Field("Filters", &DescribeRouteTablesRequest::Filters)};
  }
};

// Each table comes with its routes and associations nested in it, so one answer is enough to look
// up a route by destination or the subnets that use a table.
struct DescribeRouteTablesResponse {
  std::int64_t TotalCount = 0;
  std::vector<RouteTable> RouteTableSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeRouteTablesResponse::TotalCount),
                      json::Field("RouteTableSet", &DescribeRouteTablesResponse::RouteTableSet),
                      json::Field("RequestId", &DescribeRouteTablesResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::vpc
