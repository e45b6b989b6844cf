// Records of the legacy VPC API's peering actions (cloud/legacy_client.h):
// requests by their query names, answers by their JSON keys. Every field is
// optional: an unset request field is not sent, an answer field the cloud
// leaves out stays unset. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud::legacy {

// CreateVpcPeeringConnectionExRequest repeats these four fields and adds two more. The structs are
// unrelated to the compiler, so a change to a shared key or type has to be made in both.
struct CreateVpcPeeringConnectionRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> PeerVpcId{};
  // Text here, while PeerConnectSet reads the same key, peerUin, as a number. A value taken from a
  // listing must be converted to text before it is put in a create request.
  std::optional<std::string> PeerUin{};
  std::optional<std::string> PeeringConnectionName{};
  static constexpr auto Fields() {
    using R = CreateVpcPeeringConnectionRequest;
    return std::tuple{json::Field("vpcId", &R::VpcId), json::Field("peerVpcId", &R::PeerVpcId),
                      json::Field("peerUin", &R::PeerUin),
                      json::Field("peeringConnectionName", &R::PeeringConnectionName)};
  }
};

struct CreateVpcPeeringConnectionExRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> PeerVpcId{};
  std::optional<std::string> PeerUin{};
  std::optional<std::string> PeeringConnectionName{};
  std::optional<std::string> PeerRegion{};
  // Text, unlike the integer Bandwidth of the NAT gateway's create request, so the caller formats
  // the number first: 10 is stored as "10".
  std::optional<std::string> Bandwidth{};
  static constexpr auto Fields() {
    using R = CreateVpcPeeringConnectionExRequest;
    return std::tuple{json::Field("vpcId", &R::VpcId),
                      json::Field("peerVpcId", &R::PeerVpcId),
                      json::Field("peerUin", &R::PeerUin),
                      json::Field("peeringConnectionName", &R::PeeringConnectionName),
                      json::Field("peerRegion", &R::PeerRegion),
                      json::Field("bandwidth", &R::Bandwidth)};
  }
};

// The Ex name below is an alias of this struct, not a second type. A field added here reaches both
// delete actions, and overloads cannot tell the two requests apart.
struct DeleteVpcPeeringConnectionRequest {
  std::optional<std::string> PeeringConnectionId{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("peeringConnectionId", &DeleteVpcPeeringConnectionRequest::PeeringConnectionId)};
  }
};

using DeleteVpcPeeringConnectionExRequest = DeleteVpcPeeringConnectionRequest;

struct DescribeVpcPeeringConnectionRequest {
  std::optional<std::string> VpcId{};
  std::optional<std::string> PeeringConnectionId{};
  std::optional<std::string> PeeringConnectionName{};
  // Text as a filter, although PeerConnectSet::State is a number, so a listed state cannot be
  // assigned or compared to it without conversion.
  std::optional<std::string> State{};
  // Offset 0 is a set value and is sent as such; nullopt leaves the parameter out of the query.
  // The same holds for Limit.
  std::optional<std::int64_t> Offset{};
  std::optional<std::int64_t> Limit{};
  std::optional<std::string> OrderField{};
  std::optional<std::string> OrderDirection{};
  static constexpr auto Fields() {
    using R = DescribeVpcPeeringConnectionRequest;
    return std::tuple{json::Field("vpcId", &R::VpcId),
                      json::Field("peeringConnectionId", &R::PeeringConnectionId),
                      json::Field("peeringConnectionName", &R::PeeringConnectionName),
                      json::Field("state", &R::State),
                      json::Field("offset", &R::Offset),
                      json::Field("limit", &R::Limit),
                      json::Field("orderField", &R::OrderField),
                      json::Field("orderDirection", &R::OrderDirection)};
  }
};

// This answer carries the connection's id directly as text. The Ex answer below has no such field
// and offers a task id and a numeric uniqVpcPeerId instead, so code that handles one cannot simply
// be reused for the other.
struct CreateVpcPeeringConnectionResponse {
  // An unset Code is not a zero one: comparing the optional with 0 yields false when the key was
  // missing, whereas value_or(0) would turn the missing code into 0. The other peering answers
  // declare Code the same way.
  std::optional<std::int64_t> Code{};
  std::optional<std::string> Message{};
  std::optional<std::string> PeeringConnectionId{};
  static constexpr auto Fields() {
    using R = CreateVpcPeeringConnectionResponse;
    return std::tuple{json::Field("code", &R::Code), json::Field("message", &R::Message),
                      json::Field("peeringConnectionId", &R::PeeringConnectionId)};
  }
};

// uniqVpcPeerId is a number here and a text in the task's answer.
struct CreateVpcPeeringConnectionExResponse {
  std::optional<std::int64_t> Code{};
  std::optional<std::string> Message{};
  // The id to follow the started task by; test that it is set first, since an answer without it
  // leaves nothing to follow.
  std::optional<std::int64_t> TaskId{};
  std::optional<std::int64_t> UniqVpcPeerId{};
  static constexpr auto Fields() {
    using R = CreateVpcPeeringConnectionExResponse;
    return std::tuple{json::Field("code", &R::Code), json::Field("message", &R::Message),
                      json::Field("taskId", &R::TaskId), json::Field("uniqVpcPeerId", &R::UniqVpcPeerId)};
  }
};

// Shared by both delete actions through the Ex alias below, so TaskId is declared for both.
// Whether a task was started shows in TaskId being set, not in which type was returned.
struct DeleteVpcPeeringConnectionResponse {
  std::optional<std::int64_t> Code{};
  std::optional<std::string> Message{};
  std::optional<std::int64_t> TaskId{};
  static constexpr auto Fields() {
    using R = DeleteVpcPeeringConnectionResponse;
    return std::tuple{json::Field("code", &R::Code), json::Field("message", &R::Message),
                      json::Field("taskId", &R::TaskId)};
  }
};

using DeleteVpcPeeringConnectionExResponse = DeleteVpcPeeringConnectionResponse;

// One peering connection; only counted, no field is read.
struct PeerConnectSet {
  // The elements are decoded into typed fields, unlike the RawJson elements of
  // DescribeNatGatewayResponse, so the declared types take part in reading a listing even though
  // just the count is used.
  std::optional<std::string> VpcId{};
  // unVpcId and uniqVpcId are two separate keys with a member each, and so are unPeerVpcId and
  // uniqPeerVpcId. Merging a pair because the names look alike would drop one of the keys.
  std::optional<std::string> UnVpcId{};
  std::optional<std::string> PeerVpcId{};
  std::optional<std::string> UnPeerVpcId{};
  std::optional<std::string> AppId{};
  std::optional<std::string> PeeringConnectionId{};
  std::optional<std::string> PeeringConnectionName{};
  std::optional<std::int64_t> State{};
  std::optional<std::string> CreateTime{};
  // Uin and PeerUin are read as numbers while AppId is text; the identifiers in this record do not
  // share one type.
  std::optional<std::int64_t> Uin{};
  std::optional<std::int64_t> PeerUin{};
  std::optional<std::string> UniqVpcId{};
  std::optional<std::string> UniqPeerVpcId{};
  std::optional<std::string> Region{};
  std::optional<std::string> PeerRegion{};
  static constexpr auto Fields() {
    using R = PeerConnectSet;
    return std::tuple{json::Field("vpcId", &R::VpcId),
                      json::Field("unVpcId", &R::UnVpcId),
                      json::Field("peerVpcId", &R::PeerVpcId),
                      json::Field("unPeerVpcId", &R::UnPeerVpcId),
                      json::Field("appId", &R::AppId),
                      json::Field("peeringConnectionId", &R::PeeringConnectionId),
                      json::Field("peeringConnectionName", &R::PeeringConnectionName),
                      json::Field("state", &R::State),
                      json::Field("createTime", &R::CreateTime),
                      json::Field("uin", &R::Uin),
                      json::Field("peerUin", &R::PeerUin),
                      json::Field("uniqVpcId", &R::UniqVpcId),
                      json::Field("uniqPeerVpcId", &R::UniqPeerVpcId),
                      json::Field("region", &R::Region),
                      json::Field("peerRegion", &R::PeerRegion)};
  }
};

struct DescribeVpcPeeringConnectionResponse {
  std::optional<std::int64_t> Code{};
  std::optional<std::string> Message{};
  std::optional<std::int64_t> TotalCount{};
  // Holds the connections carried by this answer, and its size is separate from TotalCount. A
  // missing list and an empty one look the same here, but TotalCount still differs: 0 is a count
  // the cloud reported, unset means it reported none.
  std::vector<PeerConnectSet> Data{};
  static constexpr auto Fields() {
    using R = DescribeVpcPeeringConnectionResponse;
    return std::tuple{json::Field("code", &R::Code), json::Field("message", &R::Message),
                      json::Field("totalCount", &R::TotalCount), json::Field("data", &R::Data)};
  }
};

}  // namespace skarvel::cloud::legacy
