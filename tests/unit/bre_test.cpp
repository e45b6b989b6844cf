// Basic regular expressions against the C library: every expression here
// must be valid or invalid exactly when regcomp says so, and match exactly
// the texts regexec matches, with and without regard to case. Then the limits
// that keep hostile expressions harmless, and the step budget.
#include "plugins/log/bre.h"

#include <regex.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace skarvel::bre {
namespace {

// What the C library answers: nothing when regcomp refuses the expression.
std::optional<bool> LibraryMatch(const std::string& pattern, bool icase, const std::string& text) {
  regex_t re;
  if (::regcomp(&re, pattern.c_str(), REG_NOSUB | (icase ? REG_ICASE : 0)) != 0) return std::nullopt;
  regmatch_t range[1];
  range[0].rm_so = 0;
  range[0].rm_eo = static_cast<regoff_t>(text.size());
  const bool matched = ::regexec(&re, text.c_str(), 1, range, REG_STARTEND) == 0;
  ::regfree(&re);
  return matched;
}

void ExpectSameAsLibrary(const std::string& pattern, const std::vector<std::string>& texts) {
  for (const bool icase : {false, true}) {
    SCOPED_TRACE(testing::Message() << "pattern [" << pattern << "] icase " << icase);
    auto [expr, err] = Expression::Compile(pattern, icase);
    const bool valid = LibraryMatch(pattern, icase, "").has_value();
    ASSERT_EQ(expr != nullptr, valid) << err.text();
    if (!expr) continue;
    for (const std::string& text : texts) {
      StepBudget budget;
      const Outcome got = expr->Match(text, budget);
      ASSERT_NE(got, Outcome::kOverBudget);
      EXPECT_EQ(got == Outcome::kMatch, *LibraryMatch(pattern, icase, text)) << "text [" << text << "] as " << expr->Translation();
    }
  }
}

const std::vector<std::string> kTexts = {
    "", "a", "A", "ab", "aB", "abc", "ABC", "aab", "abab", "ABab", "b*", "a+b", "a?", "a{2}", "x}y", "a.c", "a\\c",
    "foo bar", "foo_bar", "(x)", "[x]", "^a", "a$", "1,2", "--", "]", "é", "\xC9", "a\nb", std::string("a\0b", 3),
    "abcabc", "xyzzy", "b", "xb", "axay", "a-ab", "  ", "\t", "error: Instance ins-1", "aaaaab",
};

TEST(BreTest, ExpressionsReadAndMatchAsTheCLibraryDoes) {
  const char* const patterns[] = {
      // plain text, anchors and where they are only characters
      "", "a", "ab", "AB", "^a", "a$", "^ab$", "a^", "$a", "^*", "^^a", "a$$", "\\(^a\\)", "\\(a$\\)", "a\\|^b",
      "x\\`", "\\`a", "a\\'", "\\'",
      // the period, classes and bracket expressions
      ".", "a.c", "[abc]", "[^abc]", "[]a]", "[^]a]", "[a-]", "[-a]", "[a-c-]", "[--z]", "[z-a]", "[[:alpha:]]",
      "[[:upper:]]", "[[:lower:]]b", "[[:digit:][:space:]]", "[[:nope:]]", "[[.a.]]", "[[.-.]-z]", "[[=b=]]",
      "[[.ab.]]", "[\\]", "[a", "[[:alpha:]", "[Z-a]", "[_-a]", "[[]", "[é]", "[^é]",
      // repetitions: * after a character and at the start, intervals, GNU \+ \?
      "a*", "ab*c", "*a", "\\(*a\\)", "a**", "a*\\+", "a\\+*", "a\\+", "a\\?b", "\\+a", "a\\{2\\}", "a\\{1,2\\}b",
      "a\\{,2\\}b", "a\\{2,\\}", "a\\{2,1\\}", "a\\{\\}", "a\\{1", "a\\{1,2", "\\{1\\}", "a\\{1\\,2\\}", "a\\{0\\}b",
      "a\\{32768\\}", "x\\}",
      // groups, alternation, back-references
      "\\(ab\\)", "\\(ab\\)*c", "\\(\\)", "\\(a\\|b\\)c", "a\\|", "\\|a", "\\(a", "a\\)", "\\(a\\)\\1", "\\(a*\\)b\\1",
      "\\(a\\)\\(b\\)\\2\\1", "\\1", "\\(a\\1\\)", "\\(ab\\)\\{2\\}", "\\([ab]\\)\\1", "\\(a\\|b\\)*\\1", "\\(a*\\)*\\1b", "\\(a\\)*b\\1", "\\(a*\\)\\{2\\}\\1b", "\\(^a\\)x\\1y", "\\(\\<a\\>\\)-\\1b",
      // escaped specials and GNU word and space operators
      "a\\.c", "\\*", "\\[x\\]", "a\\\\c", "\\$", "\\^a", "\\", "\\w", "\\W", "\\s\\S", "\\bfoo\\b", "\\Bo", "\\<foo\\>",
      "\\<bar", "o\\>", "\\<_", "\\< ", "x\\<", "\\(\\<a\\)", "\\e", "\\n",
  };
  for (const char* pattern : patterns) ExpectSameAsLibrary(pattern, kTexts);
}

// Random expressions from pieces that interact (anchors, repetitions,
// groups, brackets, back-references, word edges, case), against regexec.
TEST(BreTest, RandomExpressionsAgreeWithTheCLibrary) {
  const char* const pieces[] = {"a",   "b",    "A",   "_",       " ",         "-",         ".",       "*",
                                "\\(", "\\)",  "\\|", "\\{",     "\\}",       "\\+",       "\\?",     "^",
                                "$",   "[",    "]",   "[^",      "[:alpha:]", "[:lower:]", "\\1",     "\\2",
                                "\\w", "\\W",  "\\b", "\\B",     "\\<",       "\\>",       "1",       ",",
                                "\\e", "\\.",  "\xe9", "[a-c]",  "\\{1,2\\}", "\\{,2\\}",  "[[.a.]]", "\\"};
  const char alphabet[] = "abAB_ -e\xe9\xc9.*1";
  std::mt19937 rng(20240501);
  for (int i = 0; i < 3000; ++i) {
    std::string pattern;
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) pattern += pieces[rng() % std::size(pieces)];
    std::vector<std::string> texts;
    for (int t = 0; t < 12; ++t) {
      std::string text;
      for (int n = static_cast<int>(rng() % 12); n > 0; --n) text += alphabet[rng() % (sizeof alphabet - 1)];
      texts.push_back(text);
    }
    ExpectSameAsLibrary(pattern, texts);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(BreTest, RequiredText) {
  struct Case {
    std::string pattern;
    bool icase;
    std::string required;
    bool whole;
  } cases[] = {
      {"zebrafish", true, "ZEBRAFISH", true},  // letters stand for either case
      {"zebrafish", false, "zebrafish", true},
      {"", true, "", false},
      {"^time=", true, "TIME=", false},
      {"error$", false, "error", false},
      {"ins-[0-9]*x", false, "ins-", false},
      {"[Ee]rror: inst", false, "rror: inst", false},
      {"ab*c", false, "a", false},  // "a" and "c" are apart when b repeats
      {"abc*de", false, "ab", false},
      {"ab\\{2,3\\}cd", false, "cd", false},
      {"x\\(hello\\)\\{1,2\\}y", false, "hello", false},
      {"\\(foo\\)\\1", false, "foo", false},
      {"a\\.b\\*", false, "a.b*", true},
      {"\\bword\\b", false, "word", false},
      {"one\\|two", false, "", false},
      {"a.b", false, "a", false},
      {"*star", false, "*star", true},
      {"\\e", true, "", false},  // an escaped letter keeps its case: it never matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto [expr, err] = Expression::Compile(c.pattern, c.icase);
    ASSERT_TRUE(expr) << err.text();
    EXPECT_EQ(expr->Required(), c.required);
    EXPECT_EQ(expr->RequiredIsWhole(), c.whole);
  }
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(BreTest, LimitsRefuseBeforeAnythingCompiles) {
  struct Case {
    std::string pattern;
    std::string reason;
  } cases[] = {
      {Repeat("\\(", 15000) + "a" + Repeat("\\)", 15000), "more than the 1024 allowed"},
      {Repeat("\\(", 40) + "a" + Repeat("\\)", 40), "nested more than 32 deep"},
      {Repeat("a*", 15000), "more than the 1024 allowed"},
      {Repeat("\xC3\xA9", 1 << 20), "more than the 1024 allowed"},
      {"\\(\\(a\\{1000\\}\\)\\{1000\\}\\)\\{1000\\}", "longer than 20000 elements"},
      {"\\(a\\{32767\\}\\)\\{32767\\}", "longer than 20000 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    auto [expr, err] = Expression::Compile(c.pattern, true);
    EXPECT_FALSE(expr);
    EXPECT_NE(err.text().find(c.reason), std::string::npos) << err.text();
  }
  // Just within the limits, still read as the C library reads them.
  ExpectSameAsLibrary(Repeat("\\(", 32) + "a" + Repeat("\\)", 32) + "\\1", {"a", "aa", "b"});
  ExpectSameAsLibrary("\\(ab\\)\\{1000\\}", {Repeat("ab", 999), Repeat("ab", 1000)});
}

// The expressions that run the C library's matcher away end on the budget;
// ordinary back-references stay well within it.
TEST(BreTest, BackReferencesRunWithinTheBudget) {
  const std::string long_a(300, 'a');
  struct Case {
    std::string pattern;
    std::string text;
    Outcome want;
  } cases[] = {
      {"\\(a*\\)*\\1b", long_a + " b", Outcome::kOverBudget},
      {"\\(.*\\)\\1\\1c", std::string(100000, 'a') + "c", Outcome::kOverBudget},
      {"\\(a*\\)*\\1b", "aaab", Outcome::kMatch},
      {"\\(ab\\)\\1", "xxababyy", Outcome::kMatch},
      {"\\(ab\\)\\1", "xxabaByy", Outcome::kMatch},  // back-references compare without regard to case too
      {"\\(ab\\)\\1", std::string(100000, 'b') + "ab", Outcome::kNoMatch},
      {"^\\(.*\\) \\1$", "hello hello", Outcome::kMatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto [expr, err] = Expression::Compile(c.pattern, true);
    ASSERT_TRUE(expr) << err.text();
    StepBudget budget;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(expr->Match(c.text, budget), c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace skarvel::bre
