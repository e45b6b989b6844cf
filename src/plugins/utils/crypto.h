// The primitives of the password cipher text that the service shares with the
// platform: MD5 in hexadecimal, PKCS#7 padding, and AES in CBC mode with the
// key's first 16 bytes as initialisation vector, the cipher bytes travelling
// as hexadecimal. The library's own padding is never used: padding is added
// and removed here, by the rules the platform follows, which accept cipher
// texts that the library's unpadding would reject.
//
// Errors carry only a fixed message, never a key or a text. Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace skarvel {

// The MD5 digest of the bytes of text as 32 lower-case hexadecimal characters.
std::string Md5Encode(std::string_view text);

// bytes followed by n bytes of value n, n = block_size - (size % block_size):
// a whole block of padding when the size is already a multiple. block_size is
// 1 to 255.
std::string PKCS7Padding(std::string_view bytes, std::size_t block_size);

// AES-CBC of the padded text under key (16, 24 or 32 bytes), as lower-case
// hexadecimal. Any other key length fails with an empty text.
std::pair<std::string, Error> AesEncode(std::string_view key, std::string_view text);

// The inverse of AesEncode. Hexadecimal is read in pairs (either case) up to
// the first pair that is not hexadecimal or a last lone digit. The padding is
// taken off by the value c of the last byte alone: c bytes are dropped when c
// is below the byte count (0 drops none), else "password wrong". A byte count
// of 0 or not a multiple of 16 also gives "password wrong". Every failure
// comes with an empty text.
std::pair<std::string, Error> AesDecode(std::string_view key, std::string_view hex);

}  // namespace skarvel
