/*
 * Turns a provider parameters text into parsed parameters and a cloud client made from them, with
 * the caller choosing whether malformed text fails.
 */
#include "plugins/common/cloud_access.h"

#include <utility>

namespace skarvel {

ErrorOr<ProviderParams> ParamsFor(std::string_view provider_params, Malformed malformed) {
  auto [params, err] = GetMapFromProviderParams(provider_params);
  if (err && malformed == Malformed::kFails) return err;
  return std::move(params);
}

ErrorOr<CloudAccess> ClientForParams(cloud::ServiceVersion service, std::string_view provider_params,
                                     Malformed malformed) {
  ErrorOr<ProviderParams> params = ParamsFor(provider_params, malformed);
  if (!params.ok()) return params.error();
  cloud::Client client(service, ParamOf(*params, "Region"), ParamOf(*params, "SecretID"),
                       ParamOf(*params, "SecretKey"));
  // The parameters are moved only now, since the ParamOf calls above still read them.
  return CloudAccess{std::move(client), std::move(*params)};
}

}  // namespace skarvel
