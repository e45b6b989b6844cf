/*
 * Builds request signatures in two schemes. For TC3, Tc3Authorization calls Tc3Signature, which
 * hashes the canonical request, ties the hash to a timestamp and scope, and signs the result with
 * a derived key. Both take the date from the same timestamp, so the scope in the header matches
 * the one signed. For the legacy scheme, LegacyTextToSign builds the text that LegacySignature
 * keys and encodes.
 */
#include "cloud/signer.h"

#include <ctime>

#include "cloud/digest.h"
#include "core/text.h"

namespace skarvel::cloud {
namespace {

std::string HmacSha256(std::string_view key, std::string_view data) { return Hmac(DigestKind::kSha256, key, data); }

// Canonical header values are trimmed and lower-cased.
std::string CanonicalValue(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return ToLowerAscii(value);
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  const std::string digest = Digest(DigestKind::kSha256, data);
  return digest.empty() ? std::string() : HexOf(digest);
}

std::string Tc3Date(std::int64_t timestamp) {
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  // UTC whatever the host's time zone: 1700000000 gives 2023-11-14, even where the local date is
  // already the 15th.
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string Tc3Signature(std::string_view secret_key, const Tc3Request& request) {
  // The empty third line stands for the query, and the blank line after host closes the header
  // block. The two headers must keep the order in which kTc3SignedHeaders names them.
  const std::string canonical_request = std::string("POST\n/\n\n") + "content-type:" +
                                        CanonicalValue(request.content_type) + "\n" +
                                        "host:" + CanonicalValue(request.host) + "\n\n" +
                                        std::string(kTc3SignedHeaders) + "\n" + Sha256Hex(request.payload);
  const std::string date = Tc3Date(request.timestamp);
  const std::string scope = date + "/" + std::string(request.service) + "/tc3_request";
  const std::string string_to_sign = std::string(kTc3Algorithm) + "\n" + std::to_string(request.timestamp) + "\n" +
                                     scope + "\n" + Sha256Hex(canonical_request);
  // Each HMAC's raw bytes key the next, narrowing the key to one date, then one service; only the
  // final signature becomes hex.
  const std::string secret_date = HmacSha256("TC3" + std::string(secret_key), date);
  const std::string secret_service = HmacSha256(secret_date, request.service);
  const std::string secret_signing = HmacSha256(secret_service, "tc3_request");
  return HexOf(HmacSha256(secret_signing, string_to_sign));
}

std::string Tc3Authorization(std::string_view secret_id, std::string_view secret_key, const Tc3Request& request) {
  return std::string(kTc3Algorithm) + " Credential=" + std::string(secret_id) + "/" + Tc3Date(request.timestamp) +
         "/" + std::string(request.service) + "/tc3_request, SignedHeaders=" + std::string(kTc3SignedHeaders) +
         ", Signature=" + Tc3Signature(secret_key, request);
}

std::string LegacyTextToSign(std::string_view method, std::string_view host, std::string_view path,
                             const LegacyParams& params) {
  std::string text = std::string(method) + std::string(host) + std::string(path) + "?";
  bool first = true;
  for (const auto& [name, value] : params) {
    // Skipped pairs leave no stray "&", since first changes only once a pair is written: an empty
    // A followed by B=1 and C=2 gives "?B=1&C=2".
    if (value.empty() || name == "Signature") continue;
    if (!first) text += '&';
    first = false;
    text += name + "=" + value;
  }
  return text;
}

std::string LegacySignature(std::string_view secret_key, std::string_view text_to_sign) {
  return Base64Of(HmacSha256(secret_key, text_to_sign));
}

}  // namespace skarvel::cloud
