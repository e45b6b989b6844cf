// Helpers shared by the plugins: provider parameters, list texts, value
// checks, filter names, and the two joinings of "location" and "api_secret".
// Pure functions; they return errors and never log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/error_or.h"

namespace skarvel {

using ProviderParams = std::map<std::string, std::string>;

// "Region=ap-guangzhou;SecretID=...;SecretKey=..." into a table. On a part
// that is not exactly key=value, the table so far and an error naming the
// part, shown with everything after a "SecretKey" in it masked (core/secrets.h).
std::pair<ProviderParams, Error> GetMapFromProviderParams(std::string_view text);

std::pair<std::string, Error> GetRegionFromProviderParams(std::string_view text);

inline constexpr std::string_view kRealSize = "realSize";
inline constexpr std::string_view kFillArrayWithExpectedNum = "fillArrayWithExpectedNum";

// A list text: items joined by ",", optionally inside one pair of square
// brackets; an empty text gives an empty list. kRealSize: the items as they
// are. kFillArrayWithExpectedNum: the items when there are expected_len of
// them, expected_len copies of a single item, else ListTextError.
std::pair<std::vector<std::string>, Error> GetArrayFromString(std::string_view raw, std::string_view size_type,
                                                              long long expected_len);

// The error of a list text that does not fit its size type. Callers that
// need items where an empty text gave none fail with this too.
Error ListTextError(std::string_view raw, std::string_view size_type, long long expected_len);

Error IsValidValue(std::string_view value, const std::vector<std::string>& allowed);

// The number checks of sizes, periods and type ids in create inputs, one for
// each rule, named after it. Each fails with `wrong` ("wrong DiskSize
// string. %v"), whose "%v" takes the parser's error; by default the error is
// the parser's alone.
//
// A signed decimal 64-bit number that fails only when the parse fails and
// yields a value below 1, so a number beyond the range passes as the largest
// 64-bit value, and any well-formed number passes as it is, negative ones
// included.
ErrorOr<std::int64_t> SignedDecimalCheck(std::string_view text, std::string_view wrong = "%v");

// SignedDecimalCheck for fields the cloud reads as unsigned numbers: a
// negative number fails ("parsing %q: value out of range") rather than going
// out wrapped around.
ErrorOr<std::uint64_t> UnsignedDecimalCheck(std::string_view text, std::string_view wrong = "%v");

// A signed decimal 64-bit number read exactly (beyond the range fails too),
// for a field the cloud reads as unsigned: a negative one fails as above.
ErrorOr<std::uint64_t> ExactUnsignedDecimalCheck(std::string_view text, std::string_view wrong = "%v");

// An unsigned number whose base follows the C prefixes (0x or 0X
// hexadecimal, another leading 0 octal, otherwise decimal: "012" is 10); it
// fails only when the parse fails and yields 0, so a number beyond the range
// passes as the largest 64-bit value and "0" passes as 0.
ErrorOr<std::uint64_t> CPrefixedUnsignedCheck(std::string_view text, std::string_view wrong = "%v");

std::pair<std::string, Error> TransLittleCamelcaseToShortLineFormat(std::string_view text);

// Override joining: location;api_secret replaces provider_params when both
// are set.
template <class Input>
void OverrideJoinProviderParams(Input& input) {
  if (!input.Location.empty() && !input.APISecret.empty()) {
    input.ProviderParams = input.Location + ";" + input.APISecret;
  }
}

// Fallback joining: location;api_secret only when provider_params is empty.
template <class Input>
void FallbackJoinProviderParams(Input& input) {
  if (input.ProviderParams.empty()) input.ProviderParams = input.Location + ";" + input.APISecret;
}

// The messages of the credential check, which the actions spell each their
// own way ("API_secret", "APISecret", "APIsecret", with or without a prefix);
// the platform reads them, so each action passes its own exactly.
struct CredentialTexts {
  std::string_view location_empty = "Location is empty";
  std::string_view secret_empty = "API_secret is empty";
  bool secret_first = false;  // a few actions look at "api_secret" before "location"
};

// The checks of inputs whose provider parameters may be joined from
// "location" and "api_secret": those two are required only when
// "provider_params" is empty.
template <class Input>
Error CheckLocationAndAPISecret(const Input& input, const CredentialTexts& texts = {}) {
  if (!input.ProviderParams.empty()) return {};
  const bool no_location = input.Location.empty();
  const bool no_secret = input.APISecret.empty();
  if (texts.secret_first && no_secret) return Error::Fail(std::string(texts.secret_empty));
  if (no_location) return Error::Fail(std::string(texts.location_empty));
  if (no_secret) return Error::Fail(std::string(texts.secret_empty));
  return {};
}

// Value of key in params, empty when missing.
inline std::string ParamOf(const ProviderParams& params, const std::string& key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// The "AvailableZone" of params: empty when the key is missing; given with
// an empty value it is refused with "wrong AvailableZone value".
ErrorOr<std::string> AvailableZoneOf(const ProviderParams& params);

}  // namespace skarvel
