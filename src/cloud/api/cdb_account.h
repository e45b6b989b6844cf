// Records of the cdb API (service cdb, 2017-03-20) for the accounts of a
// MySQL instance: creating one and granting it global privileges. Both calls
// are carried out asynchronously and answer an AsyncRequestId
// (cdb_instance.h). Request fields follow the client's rules.
//
// CreateAccountsRequest carries the account's password under the key
// "Password", which the log-safe form masks; it is never put into an error.
// Plain data; thread-safe as values.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud::cdb {

struct Account {
  std::optional<std::string> User{};
  std::optional<std::string> Host{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("User", &Account::User), json::Field("Host", &Account::Host)};
  }
};

struct CreateAccountsRequest {
  std::optional<std::string> InstanceId{};
  std::vector<Account> Accounts{};
  std::optional<std::string> Password{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &CreateAccountsRequest::InstanceId),
                      json::Field("Accounts", &CreateAccountsRequest::Accounts),
                      json::Field("Password", &CreateAccountsRequest::Password)};
  }
};

struct ModifyAccountPrivilegesRequest {
  std::optional<std::string> InstanceId{};
  std::vector<Account> Accounts{};
  std::vector<std::string> GlobalPrivileges{};
  static constexpr auto Fields() {
    return std::tuple{json::Field("InstanceId", &ModifyAccountPrivilegesRequest::InstanceId),
                      json::Field("Accounts", &ModifyAccountPrivilegesRequest::Accounts),
                      json::Field("GlobalPrivileges", &ModifyAccountPrivilegesRequest::GlobalPrivileges)};
  }
};

}  // namespace skarvel::cloud::cdb
