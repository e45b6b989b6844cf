#include "core/secrets.h"

#include <array>

#include "core/text.h"

namespace skarvel {
namespace {

constexpr std::string_view kSecretKeyWord = "secretkey";

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

SecretRule SecretRuleOf(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kMasked = {"api_secret", "password", "seed", "secret_key",
                                                              "secretkey"};
  for (const auto k : kMasked) {
    if (EqualFold(key, k)) return SecretRule::kMasked;
  }
  // "location" and "peer_location" hold provider parameters as well.
  if (EqualFold(key, "location") || EndsWithFold(key, "_location") || EndsWithFold(key, "provider_params")) {
    return SecretRule::kProviderParams;
  }
  return SecretRule::kClear;
}

std::string MaskProviderParamPart(std::string_view part) {
  const size_t at = FindFold(part, kSecretKeyWord);
  if (at == std::string_view::npos) return std::string(part);
  size_t keep = at + kSecretKeyWord.size();
  if (keep == part.size()) return std::string(part);
  while (keep < part.size() && part[keep] == ' ') ++keep;
  if (keep < part.size() && part[keep] == '=') ++keep;
  std::string out(part.substr(0, keep));
  out += kMask;
  return out;
}

std::string MaskProviderParams(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (const std::string_view part : SplitText(text, ';')) {
    if (!first) out.push_back(';');
    first = false;
    out += MaskProviderParamPart(part);
  }
  return out;
}

}  // namespace skarvel
