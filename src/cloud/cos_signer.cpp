/*
 * Builds the storage's Authorization value from one request's parts through a chain of text
 * builders. CosAuthorization asks CosSignature for the signature; that derives a key from the key
 * time and applies it to the text CosStringToSign makes from the hashed CosHttpString. The signed
 * pairs and the name lists sent beside them both pass through Canonical, so names are announced in
 * the order in which they were hashed.
 */
#include "cloud/cos_signer.h"

#include <algorithm>
#include <cctype>

#include "cloud/digest.h"
#include "core/text.h"

namespace skarvel::cloud {
namespace {

// Encoded, lower-cased keys with their encoded values, sorted by key.
CosPairs Canonical(const CosPairs& pairs) {
  CosPairs out;
  out.reserve(pairs.size());
  for (const auto& [key, value] : pairs) out.emplace_back(CosUrlEncode(ToLowerAscii(key)), CosUrlEncode(value));
  // Sorting comes after encoding, so the encoded text decides: "a/b" becomes "a%2Fb" and goes
  // before "a-b", though "-" sorts before "/". Equal keys keep the caller's order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

std::string CosUrlEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // As a signed char, a byte above 127 would be negative, which std::isalnum and the digit
    // lookups cannot take.
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0xF]);
    }
  }
  return out;
}

std::string CosKeyTime(const CosSignedPart& part) { return std::to_string(part.start) + ";" + std::to_string(part.end); }

std::string CosCanonicalPairs(const CosPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : Canonical(pairs)) {
    if (!out.empty()) out += '&';
    out += key + "=" + value;
  }
  return out;
}

std::string CosNameList(const CosPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : Canonical(pairs)) {
    if (!out.empty()) out += ';';
    out += key;
  }
  return out;
}

std::string CosHttpString(const CosSignedPart& part) {
  // An empty part still leaves its newline: a GET of "/" without parameters starts "get\n/\n\n".
  return ToLowerAscii(part.method) + "\n" + std::string(part.path) + "\n" + CosCanonicalPairs(part.params) + "\n" +
         CosCanonicalPairs(part.headers) + "\n";
}

std::string Sha1Hex(std::string_view data) { return HexOf(Digest(DigestKind::kSha1, data)); }

std::string Md5Base64(std::string_view data) { return Base64Of(Digest(DigestKind::kMd5, data)); }

std::string CosStringToSign(const CosSignedPart& part) {
  return "sha1\n" + CosKeyTime(part) + "\n" + Sha1Hex(CosHttpString(part)) + "\n";
}

std::string CosSignKey(std::string_view secret_key, std::string_view key_time) {
  // The 40 hex characters, not the 20 raw bytes, serve as the key in CosSignature.
  return HexOf(Hmac(DigestKind::kSha1, secret_key, key_time));
}

std::string CosSignature(std::string_view secret_key, const CosSignedPart& part) {
  return HexOf(Hmac(DigestKind::kSha1, CosSignKey(secret_key, CosKeyTime(part)), CosStringToSign(part)));
}

std::string CosAuthorization(std::string_view secret_id, std::string_view secret_key, const CosSignedPart& part) {
  const std::string key_time = CosKeyTime(part);
  return "q-sign-algorithm=sha1&q-ak=" + std::string(secret_id) + "&q-sign-time=" + key_time +
         "&q-key-time=" + key_time + "&q-header-list=" + CosNameList(part.headers) +
         "&q-url-param-list=" + CosNameList(part.params) + "&q-signature=" + CosSignature(secret_key, part);
}

}  // namespace skarvel::cloud
