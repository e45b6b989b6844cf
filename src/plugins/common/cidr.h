// The check of a CIDR block text shared by the network plugins: an IPv4 or
// IPv6 address, "/", and a decimal prefix length within the address's size
// (0 to 32, or 0 to 128). Pure; thread-safe.
#pragma once

#include <string_view>

namespace skarvel {

bool IsCidrBlock(std::string_view text);

}  // namespace skarvel
