// The cipher primitives against vectors made independently with the openssl
// command line (AES-128-CBC, key and IV the ASCII of "ac82bddba0d4cad4",
// -nopad), so that the padding rules the platform shares are pinned down byte
// for byte.
#include "plugins/utils/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarvel {
namespace {

// Digest, padding, encryption and decryption are each held to fixed bytes, so a mistake shared by
// encoding and decoding cannot cancel itself out as it could in a round trip. The vectors use this
// 16-byte key, which is also the first half of the first digest below. The AES functions return a
// text and an error, and the text is empty in the failing cases.
constexpr std::string_view kKey = "ac82bddba0d4cad4";

TEST(Md5Encode, LowerCaseHex) {
  EXPECT_EQ(Md5Encode("guid-0001seed-0001"), "ac82bddba0d4cad4f3bcf6ba1f7a9767");
  EXPECT_EQ(Md5Encode(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(PKCS7Padding, AlwaysAddsOneToABlock) {
  // 16 - 3 = 13 bytes are missing, and each added byte holds that count, 0x0d.
  EXPECT_EQ(PKCS7Padding("abc", 16), "abc" + std::string(13, '\x0d'));
  EXPECT_EQ(PKCS7Padding("", 16), std::string(16, '\x10'));
  // A full block gains a whole block of padding, so the last byte is a count even when nothing was
  // missing.
  EXPECT_EQ(PKCS7Padding(std::string(16, 'x'), 16), std::string(16, 'x') + std::string(16, '\x10'));
  EXPECT_EQ(PKCS7Padding("abcd", 4), "abcd" + std::string(4, '\x04'));
}

TEST(AesEncode, KnownAnswerAndKeySizes) {
  // 12 bytes and 4 of padding make one block, printed as 32 hex digits.
  EXPECT_EQ(AesEncode(kKey, "Abcdefgh1234").first, "d07eb8b7d03bf2debe18c91c7caba176");
  EXPECT_EQ(AesEncode(std::string(24, 'k'), "x").first.size(), 32u);
  EXPECT_EQ(AesEncode(std::string(32, 'k'), "x").first.size(), 32u);
  // AES takes keys of 16, 24 or 32 bytes. Other lengths must fail and are neither cut nor filled
  // up.
  for (const std::string& key : std::vector<std::string>{"", "short", std::string(17, 'k'), std::string(64, 'k')}) {
    SCOPED_TRACE(key.size());
    auto [hex, err] = AesEncode(key, "x");
    EXPECT_TRUE(err);
    EXPECT_EQ(hex, "");
  }
}

// Each cipher text is one or two blocks whose plain bytes end as named.
TEST(AesDecode, UnpaddingByTheLastByteOnly) {
  struct Case {
    const char* what;
    std::string hex;
    std::string plain;  // when not failing
    bool fails;
  } cases[] = {
      {"PKCS#7 padding of 4", "d07eb8b7d03bf2debe18c91c7caba176", "Abcdefgh1234", false},
      {"upper-case hex", "D07EB8B7D03BF2DEBE18C91C7CABA176", "Abcdefgh1234", false},
      {"last byte 0 drops nothing", "c473cb51a7326a50efc1ac7958679c2b", std::string("ABCDEFGHIJKLMNO\0", 16), false},
      {"other padding bytes unchecked (09 01 03)", "0f0fca8813541a377c0d96416b93f226", "hello world!!", false},
      {"last byte 15 of 16 keeps one", "475e235d64be97155d9e3e7421c63924", "A", false},
      {"last byte 31 of 32 keeps one", "71b6de1a6c966f58caa254a2541cdc8ba625a8d6348e6970000019aa50772cc2", "A", false},
      {"last byte 16 of 16", "1fda947c8aebf0b981d340c9d4302e93", "", true},
      {"last byte 32 of 32", "71b6de1a6c966f58caa254a2541cdc8b590909b65c6f09bdb35b1037442095a7", "", true},
      {"last byte 255 of 16", "53d765e383f0bbdcaff0e01b0ddcdccd", "", true},
      {"reading stops at a bad pair", "d07eb8b7d03bf2debe18c91c7caba176zz00", "Abcdefgh1234", false},
      {"a last lone digit is not read", "d07eb8b7d03bf2debe18c91c7caba1767", "Abcdefgh1234", false},
      {"a bad digit in the first block leaves too few bytes", "d07eb8b7d03bf2debe18c91c7caba1g6", "", true},
      {"no bytes", "", "", true},
      {"not a whole block", "d07eb8b7d03bf2debe18c91c7caba1", "", true},
      {"a block and a half", "d07eb8b7d03bf2debe18c91c7caba176d07eb8b7d03bf2de", "", true},
  };
  // The last byte says how many bytes to drop and must be less than the length: 15 of 16 leaves
  // one byte, 16 of 16 fails. So the padding block of an empty text is refused too. Hex reading
  // keeps the bytes before a bad pair, and these must still form whole blocks: "g6" as the
  // sixteenth pair leaves 15 bytes and fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [plain, err] = AesDecode(kKey, c.hex);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
    if (c.fails) {
      // Bad hex, a wrong length and a bad count share one text, so callers cannot tell them apart.
      EXPECT_EQ(err.text(), "password wrong");
    }
    EXPECT_EQ(plain, c.plain);
  }
}

// This cipher text decodes under kKey, so the key's length alone causes the failure.
TEST(AesDecode, BadKeyFailsWithEmptyText) {
  auto [plain, err] = AesDecode("short", "d07eb8b7d03bf2debe18c91c7caba176");
  EXPECT_TRUE(err);
  EXPECT_EQ(plain, "");
}

}  // namespace
}  // namespace skarvel
