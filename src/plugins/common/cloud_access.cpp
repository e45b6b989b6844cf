#include "plugins/common/cloud_access.h"

#include <utility>

namespace skarvel {

ErrorOr<Credentials> CredentialsForParams(std::string_view provider_params, Malformed malformed) {
  auto [params, err] = GetMapFromProviderParams(provider_params);
  if (err && malformed == Malformed::kFails) return err;
  Credentials credentials{.region = ParamOf(params, "Region"),
                          .secret_id = ParamOf(params, "SecretID"),
                          .secret_key = ParamOf(params, "SecretKey")};
  credentials.params = std::move(params);
  return credentials;
}

ErrorOr<CloudAccess> ClientForParams(cloud::ServiceVersion service, std::string_view provider_params,
                                     Malformed malformed) {
  ErrorOr<Credentials> credentials = CredentialsForParams(provider_params, malformed);
  if (!credentials.ok()) return credentials.error();
  return CloudAccess{cloud::Client(service, credentials->region, credentials->secret_id, credentials->secret_key),
                     std::move(credentials->params)};
}

}  // namespace skarvel
