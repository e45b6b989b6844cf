// Secret keys and the masking of provider-parameters texts.
#include "core/secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarvel {
namespace {

// The text is judged part by part, split at semicolons. In a part that holds the word SecretKey,
// all that follows the word is masked up to the next semicolon, so "&Zone=z" goes with the secret
// while a later ";Zone=z" stays. A blank or an equals sign right after the word is kept, a colon
// or a comma is not: "SecretKey:TOPSECRET1" becomes "SecretKey******".
TEST(MaskProviderParams, HidesEverythingAfterASecretKeyWhateverFollowsIt) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      // Well-formed pairs keep their shape.
      {"Region=r;SecretID=A;SecretKey=TOPSECRET1", "Region=r;SecretID=A;SecretKey=******"},
      {"SecretKey=TOPSECRET1;Region=r", "SecretKey=******;Region=r"},
      {"Region=r; SecretKey = TOPSECRET1 ;SecretID=A", "Region=r; SecretKey =******;SecretID=A"},
      // Pairs run together inside one part, with any separator.
      {"Region=r;SecretID=A,SecretKey=TOPSECRET1", "Region=r;SecretID=A,SecretKey=******"},
      {"Region=r;SecretID=A SecretKey=TOPSECRET1", "Region=r;SecretID=A SecretKey=******"},
      {"Region=r;SecretID=A&SecretKey=TOPSECRET1&Zone=z", "Region=r;SecretID=A&SecretKey=******"},
      {"Region=r;SecretID=A:SecretKey:TOPSECRET1", "Region=r;SecretID=A:SecretKey******"},
      {"SecretKey,TOPSECRET1,SecretID=A", "SecretKey******"},
      {"Region=r;SecretKey TOPSECRET1", "Region=r;SecretKey ******"},
      {"Region=r;SecretKeyTOPSECRET1", "Region=r;SecretKey******"},
      // The word in any case, at the start, in the middle, at the end.
      {"secretkey=TOPSECRET1", "secretkey=******"},
      {"Region=r;SECRETKEY:TOPSECRET1;Zone=z", "Region=r;SECRETKEY******;Zone=z"},
      {"Region=r;MySecretKeyIs=TOPSECRET1", "Region=r;MySecretKey******"},
      {"Region=r;SecretID=A;SecretKey=", "Region=r;SecretID=A;SecretKey=******"},
      {"Region=r;SecretKey", "Region=r;SecretKey"},
      // Nothing to hide.
      {"Region=r;SecretID=A", "Region=r;SecretID=A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown = MaskProviderParams(c.text);
    EXPECT_EQ(shown, c.shown);
    // Checked apart from the expected text, so a row whose shown text was mistyped with the key
    // still in it fails here.
    EXPECT_EQ(shown.find("TOPSECRET1"), std::string::npos);
  }
}

// Secrets must be replaced longest first: with "abc" done before "abc123", "key abc123" would turn
// into "key ******123" and leave the tail readable. An empty secret is passed over, as it would
// match at every position. Each match gives six stars whatever its length, so "aaaa" with the
// secret "aa" is two matches and twelve stars.
TEST(MaskSecretTexts, EveryOccurrenceLongestFirst) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      {"a hunter2 b hunter2", {"hunter2"}, "a ****** b ******"},
      {"key abc123 and abc", {"abc", "abc123"}, "key ****** and ******"},
      {"nothing here", {"", "zzz"}, "nothing here"},
      {"aaaa", {"aa"}, "************"},
      {"", {"x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskSecretTexts(c.text, c.secrets), c.want);
  }
}

// The bytes an escaped occurrence came from are masked, and only those;
// occurrences that overlap are masked as one.
TEST(MaskSecretTexts, EscapedOccurrencesAndOverlapsMaskTheirWholeSpan) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      {R"(x\u0041BCy)", {"ABC"}, "x******y"},
      {R"(x\\u0041BCy)", {"ABC"}, "x******y"},
      {R"(a\qsecret\)", {"secret"}, R"(a\q******\)"},
      {R"(\ud800abc \ud83d\ude00!)", {"abc", "\xF0\x9F\x98\x80"}, R"(\ud800****** ******!)"},
      {R"(p\\w and p\w)", {R"(p\w)"}, "****** and ******"},
      {"xabcd", {"xab", "abcd"}, "******"},
      {R"(x\u0061\u0062cd)", {"xab", "bcd"}, "******"},
      {R"(\u00zz \u12)", {"zz"}, R"(\u00****** \u12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskSecretTexts(c.text, c.secrets), c.want);
  }
}

// The whole key is compared, not a piece of it: "allocation" ends in "location" and still comes
// out as kClear, as does "provider_params_note".
TEST(SecretRuleOf, KeysWithoutRegardToCase) {
  struct Case {
    std::string key;
    SecretRule rule;
  } cases[] = {
      {"api_secret", SecretRule::kMasked},        {"API_Secret", SecretRule::kMasked},
      {"password", SecretRule::kMasked},          {"Seed", SecretRule::kMasked},
      {"secret_key", SecretRule::kMasked},        {"SecretKey", SecretRule::kMasked},
      {"provider_params", SecretRule::kProviderParams},
      {"peer_provider_params", SecretRule::kProviderParams},
      {"Peer_Provider_Params", SecretRule::kProviderParams},
      {"location", SecretRule::kProviderParams},  {"Location", SecretRule::kProviderParams},
      {"peer_location", SecretRule::kProviderParams}, {"allocation", SecretRule::kClear},
      {"provider_params_note", SecretRule::kClear},
      {"guid", SecretRule::kClear},               {"secret_id", SecretRule::kClear},
      {"", SecretRule::kClear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(SecretRuleOf(c.key), c.rule);
  }
}

}  // namespace
}  // namespace skarvel
