/*
 * Tests whether a text is an address, a slash and a prefix length, without handing back the parsed
 * parts.
 */
#include "plugins/common/cidr.h"

#include <arpa/inet.h>

#include <string>

namespace skarvel {

bool IsCidrBlock(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string address(text.substr(0, slash));
  const std::string_view prefix = text.substr(slash + 1);
  // At most three digits keep bits from overflowing; leading zeros pass, so "024" counts as 24.
  if (prefix.empty() || prefix.size() > 3) return false;
  int bits = 0;
  for (const char c : prefix) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  unsigned char buf[16];
  if (address.find(':') != std::string::npos) return inet_pton(AF_INET6, address.c_str(), buf) == 1 && bits <= 128;
  return inet_pton(AF_INET, address.c_str(), buf) == 1 && bits <= 32;
}

}  // namespace skarvel
