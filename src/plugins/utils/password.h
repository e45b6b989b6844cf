// Password cipher text, the form in which passwords and secret keys travel
// between the service and the platform, and random passwords.
//
// A cipher text is a prefix from the cipher-name table ("{cipher_a}") and the
// lower-case hexadecimal AES-128-CBC of the password, keyed by the first 16
// characters of the hexadecimal MD5 of the resource's guid followed by the
// input's seed (the same 16 bytes are the IV). The key is made anew on every
// call and never kept. Neither the key nor the password nor the seed ever
// reaches an error text.
//
// Pure functions apart from the random source; the cipher-name table is made
// on first use and only read afterwards. Thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/error_or.h"

namespace skarvel {

// Cipher name to the prefix that marks a text as cipher text of that cipher.
const std::map<std::string, std::string, std::less<>>& CipherNames();

// The cipher text of password. A password that already begins with a prefix
// of the table is returned unchanged, so nothing is enciphered twice. An empty
// cipher name means "CIPHER_A"; a name not in the table gives the bare
// hexadecimal text.
std::pair<std::string, Error> AesEnPassword(std::string_view guid, std::string_view seed, std::string_view password,
                                            std::string_view cipher_name);

// The plain password of a cipher text; a text without a prefix of the table
// is a plain password and is returned unchanged.
std::pair<std::string, Error> AesDePassword(std::string_view guid, std::string_view seed, std::string_view password);

// What a user's password does with an empty seed, by the plugin's rule.
enum class EmptySeed {
  kUsed,     // keys the cipher as it is (the plugin's checks decide about it)
  kRefused,  // a password fails with "guid is empty" or "seed is empty" first
};

// A user's password on its way through a database plugin: it comes in as
// cipher text or plain, goes to the cloud plain, and goes back as cipher
// text, keyed by the input's guid and seed both ways.
//
// The plain password of what the platform sent. An empty password stays
// empty and is never checked; a cipher text that cannot be read fails, the
// error logged as "AesDePassword meet error(%v)".
ErrorOr<std::string> PlainUserPassword(std::string_view guid, std::string_view seed, std::string_view password,
                                       EmptySeed empty_seed);

// The cipher text ("CIPHER_A") of the plain password handed back; a failure
// is logged as "AesEnPassword meet error(%v)".
ErrorOr<std::string> UserPasswordCipherText(std::string_view guid, std::string_view seed, std::string_view plain);

// A new password of 8 ASCII letters followed by 4 decimal digits, each drawn
// uniformly from the operating system's strong random source. Fails only when
// that source fails; no weaker source stands in for it.
std::pair<std::string, Error> CreateRandomPassword();

}  // namespace skarvel
