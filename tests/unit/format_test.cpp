// The message formatter and the number parser.
#include "core/format.h"

#include <gtest/gtest.h>

#include "core/numbers.h"
#include "json/record.h"

namespace skarvel {
namespace {

// Formatted messages and parsed numbers are compared with exact texts and values. Named gives the
// formatter a record with one secret and one plain member, listed in Fields() under their JSON
// names. The number parser can return a value together with an error, so its table states both for
// each input.
struct Named {
  std::string Password;
  std::string Id;
  static constexpr auto Fields() {
    return std::tuple{json::Field("password", &Named::Password), json::Field("id", &Named::Id)};
  }
};

TEST(Format, Placeholders) {
  const std::vector<std::string> list = {"ext3", "ext4", "xfs"};
  EXPECT_EQ(Format("%s is not valid value in(%++v)", "EXT4", list), "EXT4 is not valid value in([ext3 ext4 xfs])");
  EXPECT_EQ(Format("cloud provider %q was registered twice", "vm"), "cloud provider \"vm\" was registered twice");
  // This form quotes the string and escapes the quote and line break inside it.
  EXPECT_EQ(Format("%#v", "a\"b\n"), "\"a\\\"b\\n\"");
  EXPECT_EQ(Format("line:%d %v %v", 7, -3, true), "line:7 -3 true");
  // A width pads on the left, and a minus sign moves the padding to the right.
  EXPECT_EQ(Format("%6d|%-3s|", 42, "a"), "    42|a  |");
  EXPECT_EQ(Format("100%% %v", Error::Fail("boom")), "100% boom");
  // A placeholder without an argument leaves a marker in the text, and the rest of the message
  // survives.
  EXPECT_EQ(Format("%v and %v", "one"), "one and %!v(MISSING)");
  EXPECT_EQ(Format("%v", std::vector<int>{}), "[]");
  // Bytes that are not printable text come out as hex escapes.
  EXPECT_EQ(Format("%q", "\x01\xff"), "\"\\x01\\xff\"");
}

TEST(Format, RecordsPrintMasked) {
  const std::string text = Format("input=%+v", Named{"hunter2", "i-1"});
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The plain member must still show, so hiding the whole record would not pass.
  EXPECT_NE(text.find("i-1"), std::string::npos);
}

// Base 0 takes the base from the prefix, so "010" is 8 and "0x10" is 16, and it allows underscores
// between digits. Base 10 reads "0042" as 42 and refuses prefixes and underscores.
TEST(Numbers, AcceptRejectAndClamp) {
  struct Case {
    std::string text;
    int base, bits;
    std::int64_t value;
    bool fails;
  } cases[] = {
      {"42", 10, 64, 42, false},
      {"+42", 10, 64, 42, false},
      {"-42", 10, 64, -42, false},
      {"0042", 10, 64, 42, false},
      {"", 10, 64, 0, true},
      {"-", 10, 64, 0, true},
      {" 1", 10, 64, 0, true},
      {"1 ", 10, 64, 0, true},
      {"1.5", 10, 64, 0, true},
      {"1e3", 10, 64, 0, true},
      {"0x10", 10, 64, 0, true},
      {"0x10", 0, 64, 16, false},
      {"010", 0, 64, 8, false},
      {"0b101", 0, 64, 5, false},
      {"0o17", 0, 64, 15, false},
      {"1_000", 0, 64, 1000, false},
      {"1_000", 10, 64, 0, true},
      {"_1", 0, 64, 0, true},
      {"9223372036854775807", 10, 64, INT64_MAX, false},
      {"9223372036854775808", 10, 64, INT64_MAX, true},
      {"-9223372036854775808", 10, 64, INT64_MIN, false},
      {"-9223372036854775809", 10, 64, INT64_MIN, true},
      {"99999999999999999999999", 10, 64, INT64_MAX, true},
      {"2147483648", 10, 32, 2147483647, true},
      {"-2147483649", 10, 32, -2147483648LL, true},
      {"12a", 10, 64, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseInt(c.text, c.base, c.bits);
    // An out-of-range number fails but carries the nearest limit: 2147483648 in 32 bits gives
    // 2147483647. Syntax errors give 0 here.
    EXPECT_EQ(parsed.value_or(0), c.value);
    EXPECT_EQ(static_cast<bool>(parsed.error()), c.fails) << parsed.error().text();
  }
  EXPECT_EQ(Atoi("abc").error().text(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(Atoi("99999999999999999999").error().text(), "parsing \"99999999999999999999\": value out of range");
  // A minus sign is a syntax error for the unsigned parser, not a range error.
  EXPECT_EQ(ParseUint("-1").error().text(), "parsing \"-1\": invalid syntax");
  EXPECT_EQ(ParseUint("256", 10, 8).value_or(0), 255u);
}

}  // namespace
}  // namespace skarvel
