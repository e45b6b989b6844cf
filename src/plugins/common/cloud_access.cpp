#include "plugins/common/cloud_access.h"

#include <utility>

namespace skarvel {

ErrorOr<ProviderParams> ParamsFor(std::string_view provider_params, Malformed malformed) {
  auto [params, err] = GetMapFromProviderParams(provider_params);
  if (err && malformed == Malformed::kFails) return err;
  return std::move(params);
}

namespace {

// build: the client of (region, secret id, secret key).
template <class Build>
ErrorOr<CloudAccess> AccessFor(std::string_view provider_params, Malformed malformed, Build build) {
  ErrorOr<ProviderParams> params = ParamsFor(provider_params, malformed);
  if (!params.ok()) return params.error();
  cloud::Client client = build(ParamOf(*params, "Region"), ParamOf(*params, "SecretID"), ParamOf(*params, "SecretKey"));
  return CloudAccess{std::move(client), std::move(*params)};
}

}  // namespace

ErrorOr<CloudAccess> ClientForParams(cloud::ServiceVersion service, std::string_view provider_params,
                                     Malformed malformed) {
  return AccessFor(provider_params, malformed,
                   [service](const std::string& region, const std::string& secret_id, const std::string& secret_key) {
                     return cloud::Client(service, region, secret_id, secret_key);
                   });
}

ErrorOr<CloudAccess> ClientForParams(ClientBuilder build, std::string_view provider_params, Malformed malformed) {
  return AccessFor(provider_params, malformed, build);
}

}  // namespace skarvel
