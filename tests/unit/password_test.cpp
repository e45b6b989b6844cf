// Password cipher texts as the platform reads and writes them, and the shape
// and spread of random passwords.
#include "plugins/utils/password.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace skarvel {
namespace {

constexpr std::string_view kGuid = "guid-0001";
constexpr std::string_view kSeed = "seed-0001";
constexpr std::string_view kKnown = "{cipher_a}d07eb8b7d03bf2debe18c91c7caba176";

TEST(AesEnPassword, KnownAnswerPrefixesAndLengths) {
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, "Abcdefgh1234", "CIPHER_A").first, kKnown);
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, "Abcdefgh1234", "").first, kKnown);
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, "Abcdefgh1234", "CIPHER_B").first, kKnown.substr(10));
  // Already cipher text: never enciphered twice, whatever follows the prefix.
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, kKnown, "CIPHER_A").first, kKnown);
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, "{cipher_a}", "CIPHER_A").first, "{cipher_a}");

  EXPECT_EQ(AesEnPassword(kGuid, kSeed, "", "CIPHER_A").first.size(), 10u + 32);
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, std::string(15, 'p'), "CIPHER_A").first.size(), 10u + 32);
  EXPECT_EQ(AesEnPassword(kGuid, kSeed, std::string(16, 'p'), "CIPHER_A").first.size(), 10u + 64);
}

TEST(AesDePassword, RoundTripsAndPlainPasswords) {
  for (const std::string& p : std::vector<std::string>{"a", "Abcdefgh1234", "exactly16bytes!!", "p@ss wörd ✓ 密码", std::string(100, 'z')}) {
    SCOPED_TRACE(p);
    auto [cipher, enc_err] = AesEnPassword(kGuid, kSeed, p, "CIPHER_A");
    ASSERT_FALSE(enc_err);
    auto [plain, dec_err] = AesDePassword(kGuid, kSeed, cipher);
    EXPECT_FALSE(dec_err);
    EXPECT_EQ(plain, p);
  }
  // Plain passwords, the bare hexadecimal form included, pass unchanged.
  for (const std::string& p : std::vector<std::string>{"", "plain", "d07eb8b7d03bf2debe18c91c7caba176", "{CIPHER_A}x"}) {
    EXPECT_EQ(AesDePassword(kGuid, kSeed, p).first, p);
  }
}

TEST(AesDePassword, CipherTextVariants) {
  struct Case {
    std::string cipher;
    std::string plain;
    bool fails;
  } cases[] = {
      {"{cipher_a}D07EB8B7D03BF2DEBE18C91C7CABA176", "Abcdefgh1234", false},
      {std::string(kKnown) + "5", "Abcdefgh1234", false},  // odd digit count: the last one is not read
      {std::string(AesEnPassword(kGuid, kSeed, "", "CIPHER_A").first), "", true},  // all padding
      {"{cipher_a}", "", true},
      {"{cipher_a}d07eb8b7", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    auto [plain, err] = AesDePassword(kGuid, kSeed, c.cipher);
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
    if (c.fails) {
      EXPECT_EQ(err.text(), "password wrong");
    }
  }
}

TEST(AesDePassword, OtherGuidOrSeedNeverYieldsThePassword) {
  for (const auto& [guid, seed] : std::vector<std::pair<std::string_view, std::string_view>>{{"guid-0002", kSeed}, {kGuid, "seed-0002"}}) {
    auto [plain, err] = AesDePassword(guid, seed, kKnown);
    EXPECT_NE(plain, "Abcdefgh1234");
    if (err) {
      EXPECT_EQ(err.text(), "password wrong");
    }
  }
}

// The empty-seed rule is the caller's: kRefused checks the guid and the seed
// only when there is a password; kUsed keys the cipher with what it is given.
TEST(PlainUserPassword, EmptySeedRulesAndCipherTexts) {
  const std::string no_seed = AesEnPassword(kGuid, "", "Abcdefgh1234", "CIPHER_A").first;
  struct Case {
    std::string guid, seed, password;
    EmptySeed rule;
    std::string want;  // the plain password, or the error text
    bool fails = false;
  } cases[] = {
      {"", "", "", EmptySeed::kRefused, ""},
      {std::string(kGuid), "", "plain", EmptySeed::kRefused, "seed is empty", true},
      {"", std::string(kSeed), "plain", EmptySeed::kRefused, "guid is empty", true},
      {"", "", std::string(kKnown), EmptySeed::kRefused, "guid is empty", true},
      {std::string(kGuid), std::string(kSeed), std::string(kKnown), EmptySeed::kRefused, "Abcdefgh1234"},
      {std::string(kGuid), "", no_seed, EmptySeed::kUsed, "Abcdefgh1234"},
      {std::string(kGuid), "", "plain", EmptySeed::kUsed, "plain"},
      {std::string(kGuid), std::string(kSeed), "{cipher_a}00", EmptySeed::kUsed, "password wrong", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid + "|" + c.seed + "|" + c.password);
    const ErrorOr<std::string> plain = PlainUserPassword(c.guid, c.seed, c.password, c.rule);
    if (c.fails) {
      ASSERT_FALSE(plain.ok());
      EXPECT_EQ(plain.error().text(), c.want);
    } else {
      ASSERT_TRUE(plain.ok()) << plain.error().text();
      EXPECT_EQ(*plain, c.want);
    }
  }
}

TEST(UserPasswordCipherText, RoundTripsAndNeverEnciphersTwice) {
  const ErrorOr<std::string> cipher = UserPasswordCipherText(kGuid, kSeed, "Abcdefgh1234");
  ASSERT_TRUE(cipher.ok());
  EXPECT_EQ(*cipher, kKnown);
  EXPECT_EQ(*UserPasswordCipherText(kGuid, kSeed, kKnown), kKnown);
  EXPECT_EQ(*PlainUserPassword(kGuid, kSeed, *cipher, EmptySeed::kRefused), "Abcdefgh1234");
}

TEST(CreateRandomPassword, EightLettersThenFourDigits) {
  for (int i = 0; i < 200; ++i) {
    auto [p, err] = CreateRandomPassword();
    ASSERT_FALSE(err);
    ASSERT_EQ(p.size(), 12u);
    for (int j = 0; j < 8; ++j) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(p[j]))) << p;
    for (int j = 8; j < 12; ++j) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(p[j]))) << p;
  }
}

// Letters drawn as "byte % 52" would favour the first 48 letters by a quarter
// over the last four; a chi-square over 160 000 draws sees that at once
// (about 470 against a bound that a uniform draw exceeds once in ten million).
TEST(CreateRandomPassword, LettersAreUniform) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::array<int, 52> counts{};
  constexpr int kPasswords = 20000;
  for (int i = 0; i < kPasswords; ++i) {
    const std::string p = CreateRandomPassword().first;
    for (int j = 0; j < 8; ++j) ++counts[letters.find(p[j])];
  }
  const double expected = kPasswords * 8.0 / 52;
  double chi2 = 0;
  for (const int n : counts) chi2 += (n - expected) * (n - expected) / expected;
  EXPECT_LT(chi2, 120.0);
}

}  // namespace
}  // namespace skarvel
