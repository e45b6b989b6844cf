// Recognition and masking of secrets: which keys hold a secret, and the
// provider-parameters text ("Region=...;SecretID=...;SecretKey=...") with its
// secret key hidden. Every text that shows a document or a part of provider
// parameters to a log line or an error goes through here, so there is one
// rule for what counts as a secret. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skarvel {

// The text written in place of a secret.
inline constexpr std::string_view kMask = "******";

// How a value is shown under a key when documents are written for a log line.
enum class SecretRule {
  kClear,           // as it is
  kMasked,          // replaced by kMask: "api_secret", "password", "seed", "secret_key", "secretkey"
  kProviderParams,  // a provider-parameters text: "location", any "*_location" and any "*provider_params" key
};

// Keys are compared without regard to (ASCII) case.
SecretRule SecretRuleOf(std::string_view key);

// One ";"-separated part of provider parameters with everything after a
// "SecretKey" found anywhere in it (compared without regard to case) masked,
// whatever separator follows the word: "SecretID=a,secretkey:abc" shows as
// "SecretID=a,secretkey******". Blanks and one "=" right after the word are
// kept, so a well-formed pair reads "SecretKey=******".
std::string MaskProviderParamPart(std::string_view part);

// The whole text, part by part.
std::string MaskProviderParams(std::string_view text);

// text with every occurrence of each of secrets (empty ones skipped) replaced
// by kMask, in every form a JSON text can give it: as it is, or inside one or
// two levels of JSON string escaping, each character in any mix of itself,
// its short escape and its \u escape (hexadecimal digits of either case, a
// surrogate pair past the basic plane). Occurrences that overlap, of one
// secret or of several, are masked as one, so a secret holding another is
// masked whole and no piece of one is left beside a mask. For texts from
// outside that may quote a secret the service sent (the cloud's messages
// quote the request, the body as sent or that body escaped again). Time and
// memory linear in the text.
std::string MaskSecretTexts(std::string text, std::vector<std::string> secrets);

}  // namespace skarvel
