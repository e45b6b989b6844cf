// The CIDR block check: IPv4 and IPv6 prefixes, and the texts it refuses.
#include "plugins/common/cidr.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvel {
namespace {

// The prefix length is plain decimal, bounded by the address family: 33 is too long for IPv4,
// while 128 still fits IPv6 and 129 does not. Signs, spaces, padding zeros, an IPv6 zone such as
// "%eth0" and a second slash are refused, not skipped over.
TEST(IsCidrBlock, Table) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"10.0.0.0/16", true},  {"0.0.0.0/0", true},      {"192.168.1.1/32", true}, {"10.0.0.0/33", false},
      {"10.0.0.0", false},    {"10.0.0.0/", false},     {"/16", false},           {"10.0.0/16", false},
      {"10.0.0.0/-1", false}, {"10.0.0.0/+8", false},   {"10.0.0.0/ 8", false},   {"010.0.0.0/8", false},
      {"fd00::/8", true},     {"::/0", true},           {"2001:db8::1/128", true}, {"2001:db8::/129", false},
      {"fd00::%eth0/8", false}, {"10.0.0.0/16/1", false}, {"", false},          {"10.0.0.0/0016", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCidrBlock(c.text), c.want);
  }
}

}  // namespace
}  // namespace skarvel
