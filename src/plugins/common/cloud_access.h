// From an input's credentials to a cloud client, in one call. The provider
// parameters ("Region=...;SecretID=...;SecretKey=...") are first joined from
// "location" and "api_secret" by the action's rule, then parsed; the client
// is made from their "Region", "SecretID" and "SecretKey" (each empty when
// missing). Making a client checks nothing and calls nothing, so a wrong
// credential shows only in the first cloud call.
//
//   auto access = ClientForInput(cloud::kVpc, input, Joining::kOverride, Malformed::kIgnored);
//   if (!access.ok()) return access.error();
//   access->client.Call(...); ParamOf(access->params, "AvailableZone");
//
// Pure: joining changes the input record it is given (the worker's own copy);
// nothing is logged and nothing is kept.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cloud/client.h"
#include "cloud/legacy_client.h"
#include "core/error_or.h"
#include "plugins/common/helpers.h"

namespace skarvel {

// How "location" and "api_secret" become the provider parameters.
enum class Joining {
  kOverride,  // both set: they replace provider_params
  kFallback,  // only when provider_params is empty
  kNone,      // provider_params as given
};

// What a provider parameters text with a part that is not key=value does.
enum class Malformed {
  kIgnored,  // the pairs before the bad part are used; the first cloud call fails instead
  kFails,    // the parser's error, before any client is made
};

// A client together with the parameters it was made from.
struct CloudAccess {
  cloud::Client client;
  ProviderParams params;
};

ErrorOr<CloudAccess> ClientForParams(cloud::ServiceVersion service, std::string_view provider_params,
                                     Malformed malformed);

// A plugin's client builder (CreateVpcClient, CreateEIPClient, ...): the
// client of its service for a region, a secret id and a secret key.
using ClientBuilder = cloud::Client (*)(const std::string& region, const std::string& secret_id,
                                        const std::string& secret_key);

// As above, with the client that the builder makes.
ErrorOr<CloudAccess> ClientForParams(ClientBuilder build, std::string_view provider_params, Malformed malformed);

// Joins the input's provider parameters by the rule.
template <class Input>
void JoinProviderParams(Input& input, Joining joining) {
  if (joining == Joining::kOverride) OverrideJoinProviderParams(input);
  if (joining == Joining::kFallback) FallbackJoinProviderParams(input);
}

// Joins the input's provider parameters by the rule, then as ClientForParams.
template <class Input>
ErrorOr<CloudAccess> ClientForInput(cloud::ServiceVersion service, Input& input, Joining joining,
                                    Malformed malformed) {
  JoinProviderParams(input, joining);
  return ClientForParams(service, input.ProviderParams, malformed);
}

// A client of the legacy VPC API (the legacy vpc client, or its peering
// client) together with the parameters it was made from.
template <class LegacyClient = cloud::legacy::VpcClient>
struct LegacyAccess {
  LegacyClient client;
  ProviderParams params;
};

// The parsed provider parameters, or the parser's error where malformed
// parameters fail.
ErrorOr<ProviderParams> ParamsFor(std::string_view provider_params, Malformed malformed);

// As ClientForInput, for the legacy VPC API, with the client that build
// makes from "SecretID", "SecretKey" and "Region", in this order:
//   auto peering = LegacyClientForInput(cloud::legacy::NewClientWithSecretId, input, ...);
template <class Build, class Input>
auto LegacyClientForInput(Build build, Input& input, Joining joining, Malformed malformed)
    -> ErrorOr<LegacyAccess<std::invoke_result_t<Build&, std::string, std::string, std::string>>> {
  using LegacyClient = std::invoke_result_t<Build&, std::string, std::string, std::string>;
  JoinProviderParams(input, joining);
  ErrorOr<ProviderParams> params = ParamsFor(input.ProviderParams, malformed);
  if (!params.ok()) return params.error();
  LegacyClient client = build(ParamOf(*params, "SecretID"), ParamOf(*params, "SecretKey"), ParamOf(*params, "Region"));
  return LegacyAccess<LegacyClient>{std::move(client), std::move(*params)};
}

// The legacy vpc client of the input:
//   auto access = LegacyClientForInput(input, Joining::kOverride, Malformed::kIgnored);
template <class Input>
ErrorOr<LegacyAccess<>> LegacyClientForInput(Input& input, Joining joining, Malformed malformed) {
  const auto build = [](std::string secret_id, std::string secret_key, std::string region) {
    return cloud::legacy::VpcClient(std::move(secret_id), std::move(secret_key), std::move(region));
  };
  return LegacyClientForInput(build, input, joining, malformed);
}

// The credentials that a client is made from, for clients of other protocols
// (the object storage): the parsed parameters and their "Region", "SecretID"
// and "SecretKey" (each empty when missing).
struct Credentials {
  ProviderParams params{};
  std::string region{}, secret_id{}, secret_key{};
};

// Joins the input's provider parameters by the rule, then parses them.
template <class Input>
ErrorOr<Credentials> CredentialsForInput(Input& input, Joining joining, Malformed malformed) {
  JoinProviderParams(input, joining);
  ErrorOr<ProviderParams> params = ParamsFor(input.ProviderParams, malformed);
  if (!params.ok()) return params.error();
  Credentials credentials{.region = ParamOf(*params, "Region"),
                          .secret_id = ParamOf(*params, "SecretID"),
                          .secret_key = ParamOf(*params, "SecretKey")};
  credentials.params = std::move(*params);
  return credentials;
}

}  // namespace skarvel
