// Digests and MACs that the cloud's signature schemes are made of (SHA-1,
// SHA-256, MD5, HMAC over either), with hexadecimal and base64 forms. The
// library's algorithm objects are looked up once and shared.
//
// Pure functions; thread-safe. A result proves a key: callers put it into a
// signature and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace skarvel::cloud {

enum class DigestKind { kSha1, kSha256, kMd5 };

// The raw digest of data; empty when the library fails.
std::string Digest(DigestKind kind, std::string_view data);

// The raw HMAC of data under key; empty when the library fails.
std::string Hmac(DigestKind kind, std::string_view key, std::string_view data);

// Lower-case hexadecimal of bytes.
std::string HexOf(std::string_view bytes);

// Standard base64 of bytes, padded.
std::string Base64Of(std::string_view bytes);

}  // namespace skarvel::cloud
