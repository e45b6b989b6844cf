/*
 * Encoding runs PKCS7Padding, RunCbc and ToHex in that order; decoding runs FromHexPrefix and
 * RunCbc and then strips the padding itself. Both directions pick the cipher by key length and
 * share RunCbc, which needs whole blocks, so the padding step or the length check has to come
 * before it. No state outlives a call: each run makes and frees its own cipher context.
 */
#include "plugins/utils/crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "core/format.h"
#include "core/text.h"

namespace skarvel {
namespace {

// The AES block in bytes for every key length, and also the length of the CBC IV.
constexpr std::size_t kBlock = 16;
constexpr char kHexDigits[] = "0123456789abcdef";

std::string ToHex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half comes first, so 0x4f becomes "4f". The bytes must be unsigned, or values from
    // 0x80 up would give a negative index.
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

// The bytes of hex up to the first pair that is not two hexadecimal digits;
// a last lone digit is left unread.
std::string FromHexPrefix(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // Written as i + 1 < size so that an empty text cannot wrap the bound around; "4f0" gives the
  // single byte 0x4f.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    // Reading stops here and does not skip ahead: "4fzz41" gives one byte, not two.
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// The null result is the only check of the key length. RunCbc hands the key on as a bare pointer,
// so callers must test for null first.
const EVP_CIPHER* CipherForKey(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

// Lets the unique_ptr in RunCbc free the context on every return path.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Runs AES-CBC over data, whose size is a multiple of the block, with the
// library's padding turned off; the key's first 16 bytes are the IV.
std::optional<std::string> RunCbc(const EVP_CIPHER* cipher, std::string_view key, std::string_view data,
                                  bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, k, encrypt ? 1 : 0) != 1) return std::nullopt;
  // Comes after the init, which sets up the context. With padding off, EVP_CipherFinal_ex fails on
  // a partial block instead of completing it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block, because EVP_CipherUpdate may in general write up to a block more than it was
  // given; the resize below cuts it off.
  std::string out(data.size() + kBlock, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

Error KeySizeError(std::size_t size) { return Errorf("invalid AES key size %d", size); }

}  // namespace

std::string Md5Encode(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  return ToHex(digest, n);
}

std::string PKCS7Padding(std::string_view bytes, std::size_t block_size) {
  // With a block of 16, 5 bytes get 11 bytes of value 11, and 16 bytes get 16 more. At least one
  // byte is added each time, so the last byte can tell the count.
  const std::size_t n = block_size - bytes.size() % block_size;
  std::string out(bytes);
  out.append(n, static_cast<char>(n));
  return out;
}

std::pair<std::string, Error> AesEncode(std::string_view key, std::string_view text) {
  const EVP_CIPHER* cipher = CipherForKey(key.size());
  if (cipher == nullptr) return {"", KeySizeError(key.size())};
  const auto sealed = RunCbc(cipher, key, PKCS7Padding(text, kBlock), /*encrypt=*/true);
  if (!sealed) return {"", Error::Fail("AES encryption failed")};
  return {ToHex(reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size()), {}};
}

std::pair<std::string, Error> AesDecode(std::string_view key, std::string_view hex) {
  const std::string bytes = FromHexPrefix(hex);
  const EVP_CIPHER* cipher = CipherForKey(key.size());
  if (cipher == nullptr) return {"", KeySizeError(key.size())};
  const Error wrong = Error::Fail("password wrong");
  // Must precede RunCbc, which needs whole blocks, and it makes sure that back() below has a byte
  // to read.
  if (bytes.empty() || bytes.size() % kBlock != 0) return {"", wrong};
  auto plain = RunCbc(cipher, key, bytes, /*encrypt=*/false);
  if (!plain) return {"", Error::Fail("AES decryption failed")};
  // Only the last byte is read: the other padding bytes are not checked.
  const std::size_t c = static_cast<unsigned char>(plain->back());
  // For one block, a last byte of 11 leaves 5 characters, while 16 or more is refused because
  // nothing would remain.
  if (c >= plain->size()) return {"", wrong};
  plain->resize(plain->size() - c);
  return {std::move(*plain), {}};
}

}  // namespace skarvel
