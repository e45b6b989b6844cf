// A POSIX basic regular expression, read exactly as the C library's regcomp
// reads one without REG_EXTENDED in the C locale (GNU operators \+ \? \| \w
// \W \s \S \b \B \< \> \` \' included), matched without the C library's
// exponential cases.
//
// An expression is checked against fixed limits before anything compiles it
// (kMaxLength bytes, groups nested kMaxNesting deep, kMaxExpanded elements once
// its intervals are written out), so no key word can exhaust the stack or the
// memory. What it matches is decided by RE2 (time linear in the text) over a
// faithful translation; an expression with back-references, or with a word
// start or end that RE2 cannot say, runs in a backtracking matcher whose steps
// are counted against a budget the caller owns.
//
// A compiled Expression is immutable and may be used from several threads at
// once; each thread brings its own StepBudget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace skarvel::bre {

inline constexpr std::size_t kMaxLength = 1024;
inline constexpr int kMaxNesting = 32;
inline constexpr std::int64_t kMaxExpanded = 20000;
// Steps of the backtracking matcher allowed for one input's whole search.
inline constexpr std::int64_t kStepBudget = 50'000'000;

// Steps left to a backtracking search; shared by every line of one input.
struct StepBudget {
  std::int64_t left = kStepBudget;
};

enum class Outcome { kNoMatch, kMatch, kOverBudget };

class Expression {
 public:
  // The error text says why the expression is refused (the C library's own
  // reason for a syntax error); the caller names the expression.
  static std::pair<std::unique_ptr<Expression>, Error> Compile(std::string_view pattern, bool ignore_case);
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Bytes that every match holds in a row; with ignore_case an ASCII letter
  // stands for either case. Empty when nothing is certain.
  const std::string& Required() const { return required_; }
  // True when a text matches exactly when it holds Required() (the
  // expression is that plain text); Required() is then never empty.
  bool RequiredIsWhole() const { return whole_; }
  // True when every text matches (an empty expression, for one).
  bool MatchesEverything() const { return everything_; }
  bool UsesBudget() const { return backtrack_ != nullptr; }

  // Whether the expression matches somewhere in text (which may hold NUL
  // bytes; no line break is special). Only the backtracking matcher spends
  // budget, and it gives up with kOverBudget once it is spent.
  Outcome Match(std::string_view text, StepBudget& budget) const;

  // The RE2 pattern the expression was translated to (the superset filter
  // when the backtracking matcher decides).
  const std::string& Translation() const { return translation_; }

  struct Program;

 private:
  Expression();
  struct Engine;
  std::unique_ptr<Engine> re2_;
  std::unique_ptr<Program> backtrack_;
  std::string translation_;
  std::string required_;
  bool whole_ = false;
  bool everything_ = false;
};

}  // namespace skarvel::bre
