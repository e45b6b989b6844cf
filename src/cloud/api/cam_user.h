// Records of the access-management API (service cam, 2019-01-16) that the
// sub-user plugin sends and reads: sub-users with API access. Only the
// parameters sent and the answer fields read are declared. Plain data.
//
// An AddUser answer carries the new sub-user's secret key (and a console
// password): neither is ever logged or written out in clear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/api/common.h"
#include "json/record.h"

namespace skarvel::cloud::cam {

// Each record lists its JSON keys and the members they bind to in a static Fields tuple, which the
// JSON record code uses for sending and reading. Request members are optional, so an unset one
// differs from an empty or zero value, while answer members are plain values that start empty or
// zero. A member added without an entry in Fields would be neither sent nor read.
struct GetUserRequest {
  std::optional<std::string> Name{};
  static constexpr auto Fields() { return std::tuple{json::Field("Name", &GetUserRequest::Name)}; }
};

struct GetUserResponse {
  std::uint64_t Uin = 0;
  std::string Name;
  std::uint64_t Uid = 0;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Uin", &GetUserResponse::Uin), json::Field("Name", &GetUserResponse::Name),
                      json::Field("Uid", &GetUserResponse::Uid),
                      json::Field("RequestId", &GetUserResponse::RequestId)};
  }
};

struct AddUserRequest {
  std::optional<std::string> Name{};
  std::optional<std::uint64_t> UseApi{};
  std::optional<std::string> Password{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Name", &AddUserRequest::Name), json::Field("UseApi", &AddUserRequest::UseApi),
                      json::Field("Password", &AddUserRequest::Password)};
  }
};

// The secrets are ordinary strings here, so every copy of this record holds them in clear.
struct AddUserResponse {
  std::uint64_t Uin = 0;
  std::string Name;
  std::string Password;
  std::string SecretId;
  std::string SecretKey;
  std::uint64_t Uid = 0;
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Uin", &AddUserResponse::Uin),
                      json::Field("Name", &AddUserResponse::Name),
                      json::Field("Password", &AddUserResponse::Password),
                      json::Field("SecretId", &AddUserResponse::SecretId),
                      json::Field("SecretKey", &AddUserResponse::SecretKey),
                      json::Field("Uid", &AddUserResponse::Uid),
                      json::Field("RequestId", &AddUserResponse::RequestId)};
  }
};

struct DeleteUserRequest {
  std::optional<std::string> Name{};
  std::optional<std::uint64_t> Force{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("Name", &DeleteUserRequest::Name), json::Field("Force", &DeleteUserRequest::Force)};
  }
};

using DeleteUserResponse = RequestIdResponse;

// The empty tuple declares a call without parameters; Fields is still present so that the type has
// the same form as the other requests.
struct ListUsersRequest {
  static constexpr auto Fields() { return std::tuple{}; }
};

// One entry of the listing, without a RequestId because that belongs to the whole answer. Uin
// needs 64 bits: a value such as 100000000002 is beyond the 32-bit maximum of 4294967295.
struct SubUser {
  std::uint64_t Uin = 0;
  std::string Name;
  std::uint64_t Uid = 0;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Uin", &SubUser::Uin), json::Field("Name", &SubUser::Name),
                      json::Field("Uid", &SubUser::Uid)};
  }
};

// An answer whose Data array holds two objects, with Uid 2 and 3, gives two SubUser entries in
// Data; RequestId sits beside the array.
struct ListUsersResponse {
  std::vector<SubUser> Data{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("Data", &ListUsersResponse::Data),
                      json::Field("RequestId", &ListUsersResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::cam
