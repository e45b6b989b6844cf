#include "plugins/common/cloud_access.h"

#include <utility>

namespace skarvel {

ErrorOr<CloudAccess> ClientForParams(cloud::ServiceVersion service, std::string_view provider_params,
                                     Malformed malformed) {
  auto [params, err] = GetMapFromProviderParams(provider_params);
  if (err && malformed == Malformed::kFails) return err;
  cloud::Client client(service, ParamOf(params, "Region"), ParamOf(params, "SecretID"), ParamOf(params, "SecretKey"));
  return CloudAccess{std::move(client), std::move(params)};
}

}  // namespace skarvel
