#include "cloud/signer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cctype>
#include <ctime>

namespace skarvel::cloud {
namespace {

std::string Hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

// The algorithms, looked up once: a lookup by name costs more than hashing a
// request, and every call signs with four MACs and two digests. Fetched
// algorithm objects are immutable and may be shared by all threads.
const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // lives for the whole process
  return md;
}

EVP_MAC* Hmac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // lives for the whole process
  return mac;
}

// Raw 32-byte HMAC-SHA256 of data under key; empty when the library fails.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  EVP_MAC_CTX* ctx = Hmac() ? EVP_MAC_CTX_new(Hmac()) : nullptr;
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  const bool ok = ctx != nullptr &&
                  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                  EVP_MAC_final(ctx, digest, &size, sizeof digest) == 1;
  EVP_MAC_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<const char*>(digest), size) : std::string();
}

// Canonical header values are trimmed and lower-cased.
std::string CanonicalValue(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  std::string out(value);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (Sha256() == nullptr || EVP_Digest(data.data(), data.size(), digest, &size, Sha256(), nullptr) != 1) return {};
  return Hex(digest, size);
}

std::string Tc3Date(std::int64_t timestamp) {
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string Tc3Signature(std::string_view secret_key, const Tc3Request& request) {
  const std::string canonical_request = std::string("POST\n/\n\n") + "content-type:" +
                                        CanonicalValue(request.content_type) + "\n" +
                                        "host:" + CanonicalValue(request.host) + "\n\n" +
                                        std::string(kTc3SignedHeaders) + "\n" + Sha256Hex(request.payload);
  const std::string date = Tc3Date(request.timestamp);
  const std::string scope = date + "/" + std::string(request.service) + "/tc3_request";
  const std::string string_to_sign = std::string(kTc3Algorithm) + "\n" + std::to_string(request.timestamp) + "\n" +
                                     scope + "\n" + Sha256Hex(canonical_request);
  const std::string secret_date = HmacSha256("TC3" + std::string(secret_key), date);
  const std::string secret_service = HmacSha256(secret_date, request.service);
  const std::string secret_signing = HmacSha256(secret_service, "tc3_request");
  const std::string signature = HmacSha256(secret_signing, string_to_sign);
  return Hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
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
    if (value.empty() || name == "Signature") continue;
    if (!first) text += '&';
    first = false;
    text += name + "=" + value;
  }
  return text;
}

std::string LegacySignature(std::string_view secret_key, std::string_view text_to_sign) {
  const std::string digest = HmacSha256(secret_key, text_to_sign);
  // 4 output bytes per 3 input bytes, and the terminating NUL.
  std::string out(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace skarvel::cloud
