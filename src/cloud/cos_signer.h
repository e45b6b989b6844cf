// The object storage's "q-sign" request signature (HMAC-SHA1). A request is
// reduced to a canonical text: the method in lower case, the path as sent,
// then the signed query parameters and the signed headers, each as
// key=value with the key in lower case, both URL-encoded, sorted by key and
// joined by "&". The SHA-1 of that text, under a key time ("start;end" in
// epoch seconds), is signed with a key derived from the secret key and that
// key time:
//
//   SignKey      = hex(HMAC-SHA1(secret key, key time))
//   StringToSign = "sha1\n" + key time + "\n" + hex(SHA1(HttpString)) + "\n"
//   Signature    = hex(HMAC-SHA1(SignKey, StringToSign))
//
// Which headers and parameters are signed is the caller's choice; the storage
// client signs the Host, every x-cos- header, Content-MD5 and every query
// parameter.
//
// Pure functions of their arguments; thread-safe. Signatures go into the
// Authorization header and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skarvel::cloud {

using CosPairs = std::vector<std::pair<std::string, std::string>>;

struct CosSignedPart {
  std::string_view method;  // "PUT", "GET", ...
  std::string_view path;    // the URL's path as sent, "/" for a bucket
  CosPairs params{};        // query parameters, decoded; a bare "acl" has an empty value
  CosPairs headers{};       // headers to sign, names in any case, values as sent
  std::int64_t start = 0;   // key time, epoch seconds
  std::int64_t end = 0;
};

// Percent-encoding of every byte but A-Z a-z 0-9 - _ . ~ (upper-case hex).
std::string CosUrlEncode(std::string_view text);

// The key time "start;end".
std::string CosKeyTime(const CosSignedPart& part);

// "key=value&..." of pairs: keys lower-cased, both encoded, sorted by key.
std::string CosCanonicalPairs(const CosPairs& pairs);

// The sorted, lower-cased, encoded names joined by ";" (q-header-list, q-url-param-list).
std::string CosNameList(const CosPairs& pairs);

std::string CosHttpString(const CosSignedPart& part);
std::string CosStringToSign(const CosSignedPart& part);
std::string CosSignKey(std::string_view secret_key, std::string_view key_time);
std::string CosSignature(std::string_view secret_key, const CosSignedPart& part);

// The Authorization header value:
// "q-sign-algorithm=sha1&q-ak=<id>&q-sign-time=<t>&q-key-time=<t>&q-header-list=...&q-url-param-list=...&q-signature=<hex>".
std::string CosAuthorization(std::string_view secret_id, std::string_view secret_key, const CosSignedPart& part);

// Lower-case hex of the SHA-1 of data; base64 of the raw MD5 of data (Content-MD5).
std::string Sha1Hex(std::string_view data);
std::string Md5Base64(std::string_view data);

}  // namespace skarvel::cloud
