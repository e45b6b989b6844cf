// ErrorOr: a value, a failure (also one with an empty text), or a failure
// that still carries the value reached; and the three answers of a lookup.
#include "core/error_or.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace skarvel {
namespace {

TEST(ErrorOr, ValueFailureAndFailureWithValue) {
  const ErrorOr<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_TRUE(value.has_value());
  EXPECT_EQ(*value, 7);
  EXPECT_FALSE(value.error());

  const ErrorOr<int> failed = Error::Fail("boom");
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "boom");
  EXPECT_EQ(failed.value_or(-1), -1);
  EXPECT_THROW((void)*failed, std::bad_optional_access);  // never a read of what is not there

  // Presence apart from text: an empty text is still a failure, and an error
  // value that is no failure cannot make a success without a value.
  EXPECT_FALSE(ErrorOr<int>(Error::Fail("")).ok());
  EXPECT_FALSE(ErrorOr<int>(Error()).ok());

  const ErrorOr<int> limited(INT32_MAX, Error::Fail("out of range"));
  EXPECT_FALSE(limited.ok());
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(*limited, INT32_MAX);
}

ErrorOr<std::optional<std::string>> Lookup(int answer) {
  if (answer < 0) return Error::Fail("lookup failed");
  if (answer == 0) return std::optional<std::string>();
  return std::optional<std::string>("id-" + std::to_string(answer));
}

TEST(ErrorOr, LookupsAreFoundAbsentOrFailed) {
  const auto found = Lookup(3);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->value_or(""), "id-3");
  const auto absent = Lookup(0);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  const auto failed = Lookup(-1);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "lookup failed");
}

TEST(ErrorOr, MovesTheValueOut) {
  ErrorOr<std::string> text = std::string(100, 'x');
  const std::string taken = *std::move(text);
  EXPECT_EQ(taken.size(), 100u);
}

}  // namespace
}  // namespace skarvel
