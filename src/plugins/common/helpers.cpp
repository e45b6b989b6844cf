#include "plugins/common/helpers.h"

#include "core/format.h"
#include "core/numbers.h"
#include "core/secrets.h"
#include "core/text.h"

namespace skarvel {
namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::pair<ProviderParams, Error> GetMapFromProviderParams(std::string_view text) {
  ProviderParams params;
  for (const std::string_view part : SplitText(text, ';')) {
    const auto pieces = SplitText(TrimSpaces(part), '=');
    // A value that itself holds "=" is refused: "SecretKey=ab=cd" splits into three pieces. Spaces
    // are trimmed around the whole part, not around the "=".
    if (pieces.size() != 2) {
      return {std::move(params),
              Errorf("GetMapFromProviderParams meet illegal format param=%s", MaskProviderParamPart(part))};
    }
    // A repeated key keeps its last value.
    params[std::string(pieces[0])] = std::string(pieces[1]);
  }
  return {std::move(params), {}};
}

std::pair<std::string, Error> GetRegionFromProviderParams(std::string_view text) {
  auto [params, err] = GetMapFromProviderParams(text);
  if (err) return {"", err};
  const auto it = params.find("Region");
  if (it == params.end()) return {"", Error::Fail("region not found in providerParams")};
  return {it->second, {}};
}

std::pair<std::vector<std::string>, Error> GetArrayFromString(std::string_view raw, std::string_view size_type,
                                                              long long expected_len) {
  if (raw.empty()) return {{}, {}};
  std::string_view body = raw;
  // The length test keeps a lone "[" from being cut, and one pair goes at most: "[[a]]" becomes
  // "[a]".
  if (body.size() >= 2 && body.front() == '[' && body.back() == ']') body = body.substr(1, body.size() - 2);
  std::vector<std::string> items;
  for (const auto piece : SplitText(body, ',')) items.emplace_back(piece);
  if (size_type == kRealSize) return {std::move(items), {}};
  if (size_type == kFillArrayWithExpectedNum) {
    if (static_cast<long long>(items.size()) == expected_len) return {std::move(items), {}};
    // With expected_len 3, "[a]" gives a, a, a, while "a,b" falls through to the error. The test
    // below keeps a negative length from turning into a huge size_t; zero or less gives an empty
    // list.
    if (items.size() == 1) {
      std::vector<std::string> filled;
      if (expected_len > 0) filled.assign(static_cast<size_t>(expected_len), items[0]);
      return {std::move(filled), {}};
    }
  }
  return {{}, ListTextError(raw, size_type, expected_len)};
}

Error ListTextError(std::string_view raw, std::string_view size_type, long long expected_len) {
  return Errorf("getArrayFromString not in desire state rawData=%v,arraySizeType=%v,expectedLen=%v", raw, size_type,
                expected_len);
}

Error IsValidValue(std::string_view value, const std::vector<std::string>& allowed) {
  for (const auto& a : allowed) {
    if (a == value) return {};
  }
  return Errorf("%s is not valid value in(%++v)", value, allowed);
}

std::pair<std::string, Error> TransLittleCamelcaseToShortLineFormat(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (const char c : text) {
    // "vpcId" becomes "vpc-id"; a leading capital gives a leading "-". Digits, "-" and "_" sort
    // before 'a' and are refused.
    if (c >= 'A' && c <= 'Z') {
      out.push_back('-');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c >= 'a' && c <= '~') {
      out.push_back(c);
    } else {
      return {std::move(out), Error::Fail("wrong character")};
    }
  }
  return {std::move(out), {}};
}

ErrorOr<std::string> AvailableZoneOf(const ProviderParams& params) {
  const auto zone = params.find("AvailableZone");
  if (zone == params.end()) return std::string();
  if (zone->second.empty()) return Error::Fail("wrong AvailableZone value");
  return zone->second;
}

namespace {

template <class T>
ErrorOr<T> Worded(ErrorOr<T> n, std::string_view wrong) {
  if (n.ok()) return n;
  return Errorf(wrong, n.error());
}

ErrorOr<std::uint64_t> NotNegative(std::string_view text, const ErrorOr<std::int64_t>& n) {
  if (!n.ok()) return n.error();
  if (*n < 0) return Errorf("parsing %q: value out of range", text);
  return static_cast<std::uint64_t>(*n);
}

ErrorOr<std::int64_t> LenientDecimal(std::string_view text) {
  ErrorOr<std::int64_t> n = Atoi(text);
  if (!n.ok() && n.has_value() && *n >= 1) return *n;
  return n;
}

ErrorOr<std::uint64_t> CPrefixed(std::string_view text) {
  // Only the C prefixes: "0b" and "0o" are no prefixes here, and neither is
  // a "_" between digits.
  int base = 10;
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() >= 2 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  const ErrorOr<std::uint64_t> n = ParseUint(digits, base, 64);
  if (n.ok()) return n;
  if (n.has_value() && *n != 0) return *n;
  return Errorf("parsing %q: %s", text, n.has_value() ? "value out of range" : "invalid syntax");
}

}  // namespace

ErrorOr<std::int64_t> SignedDecimalCheck(std::string_view text, std::string_view wrong) {
  return Worded(LenientDecimal(text), wrong);
}

ErrorOr<std::uint64_t> UnsignedDecimalCheck(std::string_view text, std::string_view wrong) {
  return Worded(NotNegative(text, LenientDecimal(text)), wrong);
}

ErrorOr<std::uint64_t> ExactUnsignedDecimalCheck(std::string_view text, std::string_view wrong) {
  return Worded(NotNegative(text, Atoi(text)), wrong);
}

ErrorOr<std::uint64_t> CPrefixedUnsignedCheck(std::string_view text, std::string_view wrong) {
  return Worded(CPrefixed(text), wrong);
}

}  // namespace skarvel
