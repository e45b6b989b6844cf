// The signatures of cloud API requests, as the cloud checks them.
//
// Version 3.0 (TC3-HMAC-SHA256): a canonical form of the request (method,
// path, empty query, the content-type and host headers, the hash of the exact
// body sent) is hashed, and the hash is signed with a key derived from the
// secret key, the request's UTC date and the service name.
//
// Legacy API (version 2, HmacSHA256): the text to sign is the method, the
// host, the path, "?" and every parameter but "Signature" whose value is not
// empty, sorted by name, as name=value with the raw value, joined by "&"; the
// signature is the Base64 of its HMAC-SHA256 keyed with the secret key.
//
// Pure functions of their arguments; thread-safe. The results are secrets of
// a kind (they prove the key): they go into the Authorization header and
// nowhere else, never into a log line or an error text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace skarvel::cloud {

inline constexpr std::string_view kTc3Algorithm = "TC3-HMAC-SHA256";
// The only headers signed; the cloud accepts any superset, we send exactly these.
inline constexpr std::string_view kTc3SignedHeaders = "content-type;host";

// What the signature covers.
struct Tc3Request {
  std::string_view service;       // "cvm", "vpc", ...
  std::string_view host;          // "cvm.tencentcloudapi.com"
  std::string_view content_type;  // the Content-Type header as sent
  std::string_view payload;       // the exact body bytes sent
  std::int64_t timestamp = 0;     // seconds since the epoch, as in X-TC-Timestamp
};

// Lower-case hex of the SHA-256 of data.
std::string Sha256Hex(std::string_view data);

// The UTC date of a timestamp, "YYYY-MM-DD".
std::string Tc3Date(std::int64_t timestamp);

// The hex signature of the request.
std::string Tc3Signature(std::string_view secret_key, const Tc3Request& request);

// The whole Authorization header value:
// "TC3-HMAC-SHA256 Credential=<id>/<date>/<service>/tc3_request, SignedHeaders=content-type;host, Signature=<hex>".
std::string Tc3Authorization(std::string_view secret_id, std::string_view secret_key, const Tc3Request& request);

// The parameters of a legacy request by name; std::map keeps them sorted by
// name (byte order), as the text to sign and the query string need them.
using LegacyParams = std::map<std::string, std::string>;

inline constexpr std::string_view kLegacySignatureMethod = "HmacSHA256";

// The legacy text to sign: method + host + path + "?" + the pairs.
std::string LegacyTextToSign(std::string_view method, std::string_view host, std::string_view path,
                             const LegacyParams& params);

// Base64 of the HMAC-SHA256 of text_to_sign under secret_key.
std::string LegacySignature(std::string_view secret_key, std::string_view text_to_sign);

}  // namespace skarvel::cloud
