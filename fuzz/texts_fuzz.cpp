// The small text readers that take outside input: provider parameters (and
// their masking), list texts, and the password cipher text. The first byte
// picks the reader; parts of the rest are split at NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/secrets.h"
#include "fuzz/fuzz_support.h"
#include "plugins/common/helpers.h"
#include "plugins/utils/password.h"

namespace {

using skarvel::fuzz::SplitAtNul;

// A plain password enciphered with a cipher of the table reads back as it
// was. (An empty one does not: its cipher text is one block of padding alone,
// which the platform's reader refuses as "password wrong".)
void RoundTrip(std::string_view guid, std::string_view seed, std::string_view plain) {
  if (plain.empty()) return;
  for (const auto& [name, prefix] : skarvel::CipherNames()) {
    if (plain.substr(0, prefix.size()) == prefix) return;  // taken as cipher text already
  }
  for (const auto& entry : skarvel::CipherNames()) {
    const auto [cipher, err] = skarvel::AesEnPassword(guid, seed, plain, entry.first);
    if (err) continue;
    const auto [back, back_err] = skarvel::AesDePassword(guid, seed, cipher);
    if (back_err || back != plain) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skarvel::fuzz::Setup();
  if (size == 0) return 0;
  const std::string_view rest = skarvel::fuzz::View(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)skarvel::GetMapFromProviderParams(rest);
      (void)skarvel::GetRegionFromProviderParams(rest);
      (void)skarvel::MaskProviderParams(rest);
      break;
    }
    case 1: {
      const auto [size_type, raw] = SplitAtNul(rest);
      const long long expected = static_cast<long long>(size_type.size() % 8) - 1;
      (void)skarvel::GetArrayFromString(raw, size_type.size() % 2 ? skarvel::kRealSize
                                                                  : skarvel::kFillArrayWithExpectedNum,
                                        expected);
      break;
    }
    case 2: {
      const auto [guid, more] = SplitAtNul(rest);
      const auto [seed, password] = SplitAtNul(more);
      (void)skarvel::AesDePassword(guid, seed, password);
      break;
    }
    default: {
      const auto [guid, more] = SplitAtNul(rest);
      const auto [seed, plain] = SplitAtNul(more);
      RoundTrip(guid, seed, plain);
      break;
    }
  }
  return 0;
}
