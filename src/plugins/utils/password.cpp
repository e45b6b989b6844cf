/*
 * Turns plain passwords into prefixed cipher text and back, and makes random ones. The prefix
 * alone tells the two forms apart: text that carries one passes AesEnPassword untouched, and text
 * without one passes AesDePassword untouched. Both directions derive their key in PasswordKey, so
 * a text can only be read back with the guid and seed it was written with. PlainUserPassword and
 * UserPasswordCipherText wrap the pair with logging.
 */
#include "plugins/utils/password.h"

#include <openssl/rand.h>

#include <array>
#include <cstddef>
#include <utility>

#include "logging/logger.h"
#include "plugins/utils/crypto.h"

namespace skarvel {
namespace {

// Has to stay a name in CipherNames(): without a prefix the result would later be taken for a
// plain password.
constexpr std::string_view kDefaultCipher = "CIPHER_A";
// Selects AES-128 in AesEncode and AesDecode; the full 32 digest characters would select AES-256
// instead.
constexpr std::size_t kKeySize = 16;

// The 16 key characters for one resource and seed; they are the IV as well.
std::string PasswordKey(std::string_view guid, std::string_view seed) {
  // Guid first, then seed, with nothing between; a change to this order would make existing cipher
  // texts unreadable.
  std::string joined(guid);
  joined += seed;
  return Md5Encode(joined).substr(0, kKeySize);
}

// The length of the table's prefix that password begins with, 0 for none.
std::size_t CipherPrefixLength(std::string_view password) {
  for (const auto& [name, prefix] : CipherNames()) {
    if (password.starts_with(prefix)) return prefix.size();
  }
  return 0;
}

// Draws count characters uniformly from alphabet. Random bytes at or above
// the largest multiple of the alphabet's size are thrown away, so that the
// remainder carries no bias towards the first characters.
bool Draw(std::string_view alphabet, std::size_t count, std::string& out) {
  // For 52 letters the limit is 256 - 48 = 208, four byte values per letter; for 10 digits it is
  // 250. It is wider than a byte because an alphabet whose size divides 256 gives 256.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::array<unsigned char, 32> bytes{};
  while (count > 0) {
    // Each round draws a fresh block, since rejected bytes do not count and one block may not be
    // enough.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
    for (const unsigned char b : bytes) {
      if (count == 0) break;
      if (b >= limit) continue;
      out += alphabet[b % alphabet.size()];
      --count;
    }
  }
  return true;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& CipherNames() {
  // Allocated once and never destroyed, so the reference stays valid even while static objects are
  // being torn down.
  static const auto* table = new std::map<std::string, std::string, std::less<>>{{"CIPHER_A", "{cipher_a}"}};
  return *table;
}

std::pair<std::string, Error> AesEnPassword(std::string_view guid, std::string_view seed, std::string_view password,
                                            std::string_view cipher_name) {
  // Decided before the key is made, so existing cipher text is not re-keyed to this guid and seed.
  if (CipherPrefixLength(password) > 0) return {std::string(password), {}};
  auto [hex, err] = AesEncode(PasswordKey(guid, seed), password);
  if (err) return {"", err};
  if (cipher_name.empty()) cipher_name = kDefaultCipher;
  // The name affects only the prefix; the encryption above is the same for all names.
  const auto it = CipherNames().find(cipher_name);
  const std::string prefix = it == CipherNames().end() ? std::string() : it->second;
  return {prefix + hex, {}};
}

std::pair<std::string, Error> AesDePassword(std::string_view guid, std::string_view seed, std::string_view password) {
  const std::size_t prefix = CipherPrefixLength(password);
  if (prefix == 0) return {std::string(password), {}};
  // "{cipher_a}" is 10 characters long, so the hexadecimal starts at index 10.
  return AesDecode(PasswordKey(guid, seed), password.substr(prefix));
}

ErrorOr<std::string> PlainUserPassword(std::string_view guid, std::string_view seed, std::string_view password,
                                       EmptySeed empty_seed) {
  // Tested before the guid and seed, so an input without a password does not fail for lacking
  // them.
  if (password.empty()) return std::string();
  if (empty_seed == EmptySeed::kRefused) {
    if (guid.empty()) return Error::Fail("guid is empty");
    if (seed.empty()) return Error::Fail("seed is empty");
  }
  auto [plain, err] = AesDePassword(guid, seed, password);
  if (err) {
    LogError("AesDePassword meet error(%v)", err);
    return err;
  }
  // A structured binding is not moved implicitly on return; without std::move the text would be
  // copied.
  return std::move(plain);
}

ErrorOr<std::string> UserPasswordCipherText(std::string_view guid, std::string_view seed, std::string_view plain) {
  auto [cipher, err] = AesEnPassword(guid, seed, plain, kDefaultCipher);
  if (err) {
    LogError("AesEnPassword meet error(%v)", err);
    return err;
  }
  return std::move(cipher);
}

std::pair<std::string, Error> CreateRandomPassword() {
  std::string password;
  password.reserve(12);
  // Letters first, then digits, which fixes the layout. If either draw fails, the partial password
  // is dropped.
  if (!Draw("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 8, password) ||
      !Draw("0123456789", 4, password)) {
    return {"", Error::Fail("the random source failed")};
  }
  return {password, {}};
}

}  // namespace skarvel
