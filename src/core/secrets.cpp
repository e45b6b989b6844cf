/*
 * Sorts document keys into those shown as they are, those masked whole and those holding provider
 * parameters, and hides secrets inside longer texts. MaskProviderParams splits its text at
 * semicolons, passes each part to MaskProviderParamPart and joins the results again.
 * MaskSecretTexts needs no keys: it looks for secret values already known to the caller.
 */
#include "core/secrets.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace skarvel {
namespace {

constexpr std::string_view kSecretKeyWord = "secretkey";

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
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
  // Nothing follows the word, so there is nothing to hide and no mask is added.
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

std::string MaskSecretTexts(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes behind the mask just written, so a secret made of asterisks cannot match
    // its own replacement and loop forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

}  // namespace skarvel
