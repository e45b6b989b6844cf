// Shared plugin helpers: provider parameters, list texts, value checks,
// filter names, and the two joinings.
#include "plugins/common/helpers.h"
#include "plugins/common/lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skarvel {
namespace {

// Parts are split at ";" and each needs exactly one "=". Spaces are trimmed around a part but not
// around its "=", so "Region = a" gives the key "Region " and the value " a". A repeated key takes
// the last value. A trailing ";" leaves an empty part, which is an error, as is an empty text.
TEST(GetMapFromProviderParams, Table) {
  struct Case {
    std::string text;
    // On an error this holds what was read before the bad part: "Region=a;Zone" still returns
    // Region.
    ProviderParams want;
    std::string error;  // empty: none
  } cases[] = {
      {"Region=ap-guangzhou;SecretID=id;SecretKey=key",
       {{"Region", "ap-guangzhou"}, {"SecretID", "id"}, {"SecretKey", "key"}},
       ""},
      {" Region=a ; SecretID=b", {{"Region", "a"}, {"SecretID", "b"}}, ""},
      {"Region=a;Region=b", {{"Region", "b"}}, ""},
      {"Region = a", {{"Region ", " a"}}, ""},
      {"Region=a;", {{"Region", "a"}}, "GetMapFromProviderParams meet illegal format param="},
      {"", {}, "GetMapFromProviderParams meet illegal format param="},
      {"Region=a;SecretKey=x=y", {{"Region", "a"}}, "GetMapFromProviderParams meet illegal format param=SecretKey=******"},
      {"Region=a;secretkey = x=y", {{"Region", "a"}},
       "GetMapFromProviderParams meet illegal format param=secretkey =******"},
      {"Region=a;Zone", {{"Region", "a"}}, "GetMapFromProviderParams meet illegal format param=Zone"},
      // A secret key inside a malformed part never reaches the error.
      {"Region=r;SecretID=A,SecretKey=TOPSECRET1", {{"Region", "r"}},
       "GetMapFromProviderParams meet illegal format param=SecretID=A,SecretKey=******"},
      {"Region=r;SECRETKEY:TOPSECRET1", {{"Region", "r"}},
       "GetMapFromProviderParams meet illegal format param=SECRETKEY******"},
      {"secretkey TOPSECRET1;Region=r", {}, "GetMapFromProviderParams meet illegal format param=secretkey ******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [params, err] = GetMapFromProviderParams(c.text);
    EXPECT_EQ(params, c.want);
    EXPECT_EQ(static_cast<bool>(err), !c.error.empty());
    // The whole text is compared so that the masking is pinned too. Everything after the key's
    // name, found in any letter case, becomes ******, except that spaces and an "=" right behind
    // it stay: "secretkey = x=y" is shown as "secretkey =******".
    EXPECT_EQ(err.text(), c.error);
  }
}

TEST(GetRegionFromProviderParams, RegionOrError) {
  EXPECT_EQ(GetRegionFromProviderParams("Region=ap-shanghai;SecretID=x").first, "ap-shanghai");
  EXPECT_EQ(GetRegionFromProviderParams("SecretID=x").second.text(), "region not found in providerParams");
  // The region was read, but the empty part after ";" still makes the call fail, so callers have
  // to look at the error before using the first value.
  EXPECT_TRUE(GetRegionFromProviderParams("Region=a;").second);
}

// The brackets are optional and inner spaces are kept: "a, b" gives "a" and " b". "[]" is a list
// of one empty text, while "" is an empty list and succeeds even with an unknown type. When
// filling, a single value is repeated to the expected count, so "80" with 3 gives three; two or
// more values must already match that count.
TEST(GetArrayFromString, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string raw;
    std::string_view type;
    // Matters only when filling; the kRealSize cases pass 0 and still get their full lists.
    long long expected;
    V want;
    bool fails;
  } cases[] = {
      {"[a,b]", kRealSize, 0, {"a", "b"}, false},
      {"a, b", kRealSize, 0, {"a", " b"}, false},
      {"[]", kRealSize, 0, {""}, false},
      {"", kRealSize, 0, {}, false},
      {"", "whatever", 3, {}, false},
      {"80", kFillArrayWithExpectedNum, 3, {"80", "80", "80"}, false},
      {"80", kFillArrayWithExpectedNum, 0, {}, false},
      {"80,81", kFillArrayWithExpectedNum, 2, {"80", "81"}, false},
      {"80,81", kFillArrayWithExpectedNum, 3, {}, true},
      {"a", "otherSize", 1, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto [list, err] = GetArrayFromString(c.raw, c.type, c.expected);
    EXPECT_EQ(list, c.want);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
  }
  EXPECT_EQ(GetArrayFromString("80,81", kFillArrayWithExpectedNum, 3).second.text(),
            "getArrayFromString not in desire state rawData=80,81,arraySizeType=fillArrayWithExpectedNum,expectedLen=3");
}

TEST(IsValidValue, CaseSensitiveWithListedMessage) {
  const std::vector<std::string> allowed = {"ext3", "ext4", "xfs"};
  // False means no error, so the value is allowed.
  EXPECT_FALSE(IsValidValue("ext4", allowed));
  EXPECT_EQ(IsValidValue("EXT4", allowed).text(), "EXT4 is not valid value in([ext3 ext4 xfs])");
}

// Each capital becomes "-" and its small letter, even at the start, so "Name" gives "-name". A
// digit or "_" ends the conversion with an error, and what was converted so far is returned:
// "vpc2Id" gives "vpc". Characters beyond "z", such as "{", pass unchanged.
TEST(TransLittleCamelcaseToShortLineFormat, Table) {
  struct Case {
    std::string in, out;
    bool fails;
  } cases[] = {
      {"instanceId", "instance-id", false},
      {"privateIpAddress", "private-ip-address", false},
      {"Name", "-name", false},
      {"a{|}~", "a{|}~", false},
      {"vpc2Id", "vpc", true},
      {"vpc_id", "vpc", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [out, err] = TransLittleCamelcaseToShortLineFormat(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
    if (c.fails) {
      EXPECT_EQ(err.text(), "wrong character");
    }
  }
}

// Carries just the three members the joinings and the credential check read, by these exact names.
// The tables fill it by position, so reordering the members would silently swap the inputs.
struct JoinInput {
  std::string ProviderParams, Location, APISecret;
};

// Override replaces ProviderParams, even a set one, but only when Location and APISecret are both
// given. Fallback joins only when ProviderParams is empty and does not look at the other two,
// which is why three empty texts become ";".
TEST(ProviderParamJoinings, OverrideAndFallback) {
  struct Case {
    JoinInput in;
    std::string override_result, fallback_result;
  } cases[] = {
      {{"pp", "Region=a", "SecretID=b;SecretKey=c"}, "Region=a;SecretID=b;SecretKey=c", "pp"},
      {{"pp", "Region=a", ""}, "pp", "pp"},
      {{"pp", "", "SecretKey=c"}, "pp", "pp"},
      {{"", "Region=a", "SecretKey=c"}, "Region=a;SecretKey=c", "Region=a;SecretKey=c"},
      {{"", "", ""}, "", ";"},
  };
  for (const auto& c : cases) {
    // The joinings write their result into the input, so each gets its own copy of the case.
    JoinInput o = c.in;
    OverrideJoinProviderParams(o);
    EXPECT_EQ(o.ProviderParams, c.override_result);
    JoinInput f = c.in;
    FallbackJoinProviderParams(f);
    EXPECT_EQ(f.ProviderParams, c.fallback_result);
  }
}

TEST(CheckLocationAndAPISecret, EachActionsOwnTextsAndOrder) {
  const CredentialTexts plain;
  // Only the texts differ from the defaults; Location is still checked first.
  const CredentialTexts prefixed{.location_empty = "RouteTableAssociatSubnetAction input Location is empty",
                                 .secret_empty = "RouteTableAssociatSubnetAction input APISecret is empty"};
  // Without a Location text of its own it keeps the default one, "Location is empty".
  const CredentialTexts secret_first{.secret_empty = "APISecret is empty", .secret_first = true};
  struct Case {
    JoinInput in;
    const CredentialTexts* texts;
    std::string want;
  } cases[] = {
      {{"pp", "", ""}, &plain, ""},
      {{"", "loc", "sec"}, &plain, ""},
      {{"", "", ""}, &plain, "Location is empty"},
      {{"", "loc", ""}, &plain, "API_secret is empty"},
      {{"", "", "sec"}, &prefixed, "RouteTableAssociatSubnetAction input Location is empty"},
      {{"", "loc", ""}, &prefixed, "RouteTableAssociatSubnetAction input APISecret is empty"},
      {{"", "", ""}, &secret_first, "APISecret is empty"},
      {{"", "", "sec"}, &secret_first, "Location is empty"},
      {{"pp", "", ""}, &secret_first, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Given ProviderParams end the check with success, whatever the other two hold. Otherwise the
    // first empty input in the chosen order decides: with all three empty, plain reports the
    // Location and secret_first the APISecret.
    const Error err = CheckLocationAndAPISecret(c.in, *c.texts);
    EXPECT_EQ(err.failed(), !c.want.empty());
    EXPECT_EQ(err.text(), c.want);
  }
  // The default is the common pair.
  EXPECT_EQ(CheckLocationAndAPISecret(JoinInput{"", "loc", ""}).text(), "API_secret is empty");
}


// Sizes fail only when the parse fails without a value of at least 1;
// periods only when it fails without a value other than 0.
TEST(NumberChecks, SizesAndPeriods) {
  // An empty optional means the check fails. Sizes are read as decimal and periods with C
  // prefixes, so "012" is 12 as a size and octal 10 as a period, and "09" is a size of 9 but no
  // period. A size too large is cut to INT64_MAX, which is at least 1 and passes; one too far
  // below zero is not and fails. "-3" passes because its parse succeeds.
  struct Case {
    std::string text;
    std::optional<std::int64_t> size;
    std::optional<std::uint64_t> period;
  } cases[] = {
      {"10", 10, 10},
      {"0", 0, 0},
      {"-3", -3, std::nullopt},
      {"+3", 3, std::nullopt},
      {"0x10", std::nullopt, 16},
      {"0X1f", std::nullopt, 31},
      {"012", 12, 10},
      {"09", 9, std::nullopt},
      {"0b1", std::nullopt, std::nullopt},
      {"1_0", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"99999999999999999999", INT64_MAX, UINT64_MAX},
      {"-99999999999999999999", std::nullopt, std::nullopt},
      {"0x1ffffffffffffffff", std::nullopt, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ErrorOr<std::int64_t> size = SignedDecimalCheck(c.text);
    EXPECT_EQ(size.ok(), c.size.has_value());
    // The EXPECT above does not stop the test, so both sides are checked before reading: taking
    // the value of an ErrorOr without one throws.
    if (c.size && size.ok()) {
      EXPECT_EQ(*size, *c.size);
    }
    const ErrorOr<std::uint64_t> period = CPrefixedUnsignedCheck(c.text);
    EXPECT_EQ(period.ok(), c.period.has_value());
    if (c.period && period.ok()) {
      EXPECT_EQ(*period, *c.period);
    }
    if (!period.ok()) {
      // Only the quoted input at the start is pinned; the reason after it varies with the case.
      EXPECT_EQ(period.error().text().rfind("parsing \"" + c.text + "\": ", 0), 0u) << period.error().text();
    }
  }
}

// The unsigned decimal checks refuse negative numbers; only the lenient one
// passes a number beyond the range. Every check words its failure with the
// action's text.
TEST(NumberChecks, UnsignedDecimalsAndTheActionsWording) {
  struct Case {
    std::string text;
    // They part only beyond the range: for 99999999999999999999 the lenient check passes
    // INT64_MAX, the signed limit and not the unsigned one, while the exact check fails.
    std::optional<std::uint64_t> lenient, exact;
  } cases[] = {
      {"10", 10, 10},
      {"0", 0, 0},
      {"-3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"99999999999999999999", INT64_MAX, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ErrorOr<std::uint64_t> lenient = UnsignedDecimalCheck(c.text);
    // ASSERT makes the two agree before going on, so below it is enough to look at the expected
    // side.
    ASSERT_EQ(lenient.ok(), c.lenient.has_value());
    if (c.lenient) {
      EXPECT_EQ(*lenient, *c.lenient);
    }
    const ErrorOr<std::uint64_t> exact = ExactUnsignedDecimalCheck(c.text);
    ASSERT_EQ(exact.ok(), c.exact.has_value());
    if (c.exact) {
      EXPECT_EQ(*exact, *c.exact);
    }
  }
  EXPECT_EQ(UnsignedDecimalCheck("-3").error().text(), R"(parsing "-3": value out of range)");
  // The parse error takes the place of %v, so the action's wording surrounds it.
  const std::string wrong = "wrong MemSize string. %v";
  EXPECT_EQ(UnsignedDecimalCheck("-3", wrong).error().text(), R"(wrong MemSize string. parsing "-3": value out of range)");
  // Compared with the check's own unworded text, so only the wrapping is tested here and not the
  // reason.
  EXPECT_EQ(SignedDecimalCheck("x", wrong).error().text(), "wrong MemSize string. " + SignedDecimalCheck("x").error().text());
  EXPECT_EQ(CPrefixedUnsignedCheck("x", wrong).error().text(), R"(wrong MemSize string. parsing "x": invalid syntax)");
  // The wording plays no part when the parse succeeds.
  EXPECT_EQ(*SignedDecimalCheck("7", wrong), 7);
}

// Absence, the one item, or the logged failure, whatever the item's type.
TEST(OneFound, EmptyOneOrMore) {
  std::vector<std::string> none;
  // Two layers: the outer one says whether the lookup went well, the inner one whether there is an
  // item. No item is a success with an empty optional, not an error.
  const auto absent = OneFound(none, "vpcs", "vpc-1");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  std::vector<std::string> one = {"a"};
  // The arrow reaches the inner optional; were the item absent, value_or would give "" and the
  // comparison would fail rather than read nothing.
  EXPECT_EQ(OneFound(one, "vpcs", "vpc-1")->value_or(""), "a");
  std::vector<std::string> two = {"a", "b"};
  const auto more = OneFound(two, "mysql instance", "cdb-1");
  ASSERT_FALSE(more.ok());
  // The kind and the id are put into the text as passed, so the message names what was looked up
  // and not the items found.
  EXPECT_EQ(more.error().text(), "query mysql instance id=cdb-1 info find more than 1");
}

}  // namespace
}  // namespace skarvel
