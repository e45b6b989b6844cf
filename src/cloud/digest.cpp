#include "cloud/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <iterator>
#include <string>

namespace skarvel::cloud {
namespace {

const char* NameOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSha1:
      return "SHA1";
    case DigestKind::kSha256:
      return "SHA256";
    case DigestKind::kMd5:
      return "MD5";
  }
  return "SHA256";
}

constexpr DigestKind kKinds[] = {DigestKind::kSha1, DigestKind::kSha256, DigestKind::kMd5};

// One object per kind, made once for the whole process by make(kind).
template <class T, class Make>
T* OncePerKind(DigestKind kind, Make make) {
  static const auto made = [&] {
    std::array<T*, std::size(kKinds)> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = make(kKinds[i]);
    return all;
  }();
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (kKinds[i] == kind) return made[i];
  }
  return nullptr;
}

// A lookup by name costs more than hashing a request; fetched algorithm
// objects are immutable and may be shared by all threads.
const EVP_MD* MdOf(DigestKind kind) {
  return OncePerKind<EVP_MD>(kind, [](DigestKind k) { return EVP_MD_fetch(nullptr, NameOf(k), nullptr); });
}

// An HMAC context with its digest set, never keyed: each call works on a
// copy of it. Setting the digest by name looks the algorithm up again, which
// costs more than the MAC of a request.
const EVP_MAC_CTX* HmacTemplate(DigestKind kind) {
  return OncePerKind<EVP_MAC_CTX>(kind, [](DigestKind k) -> EVP_MAC_CTX* {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context holds its own reference
    std::string digest_name = NameOf(k);
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      ctx = nullptr;
    }
    return ctx;
  });
}

}  // namespace

std::string Digest(DigestKind kind, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const EVP_MD* md = MdOf(kind);
  if (md == nullptr || EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Hmac(DigestKind kind, std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  const EVP_MAC_CTX* model = HmacTemplate(kind);
  EVP_MAC_CTX* ctx = model ? EVP_MAC_CTX_dup(model) : nullptr;
  // A null key would leave the context keyed as it was: an empty key is
  // passed as an empty array.
  static const unsigned char kNoKey[1] = {0};
  const auto* key_bytes = key.empty() ? kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key_bytes, key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                  EVP_MAC_final(ctx, digest, &size, sizeof digest) == 1;
  EVP_MAC_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<const char*>(digest), size) : std::string();
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string Base64Of(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace skarvel::cloud
