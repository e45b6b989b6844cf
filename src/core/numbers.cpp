/*
 * Converts numeric texts under strict syntax rules. ParseUint does the digit work; ParseInt strips
 * the sign, has ParseUint read the magnitude at 64 bits and applies the signed limits itself.
 * Between them, an error that carries a value means out of range, and one without means bad syntax
 * or a bad base. ParsePlainDecimal stands apart: it filters the characters before strtod converts
 * them.
 */
#include "core/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/format.h"

namespace skarvel {
namespace {

Error SyntaxError(std::string_view s) { return Errorf("parsing %q: invalid syntax", s); }
Error RangeError(std::string_view s) { return Errorf("parsing %q: value out of range", s); }
Error BaseError(int base) { return Errorf("invalid base %d", base); }

// 99 lies above the highest base, 36, so the callers' single test against base rejects both
// non-digits and digits too large.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// "_" must separate digits: never first or last, never doubled, and after a
// base prefix only when it follows the prefix directly.
bool UnderscoresOk(std::string_view s) {
  // An underscore needs '0' just before it: "1_000" passes, "_1" fails on '^', "1__0" fails on
  // '_', and "1_" fails at the final return.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      hex = p == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

ErrorOr<std::uint64_t> ParseUint(std::string_view s, int base, int bits) {
  if (s.empty()) return SyntaxError(s);
  if (bits == 0) bits = 64;
  const std::string_view original = s;
  const bool base0 = base == 0;
  if (base0) {
    base = 10;
    // A lone "0" leaves no digits after the prefix and gives 0. "0x" is too short for the hex
    // branch, so its "x" is read as an octal digit and refused.
    if (s[0] == '0') {
      if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return BaseError(base);
  }
  const std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max()
                                       : (std::uint64_t{1} << bits) - 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return SyntaxError(original);
    // Tests before multiplying, so n cannot wrap. With 8 bits and n at 25, digit 5 gives (255 - 5)
    // / 10 = 25 and 255 is accepted; digit 6 gives 24, and 256 is out of range.
    if (n > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      // Overflow: keep checking the syntax of the rest before reporting range.
      for (const char rest : s) {
        if (!(rest == '_' && base0) && DigitValue(rest) >= base) return SyntaxError(original);
      }
      return {max, RangeError(original)};
    }
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // Uses original because s has lost its base prefix, which may stand directly before an
  // underscore, as in "0x_1f".
  if (underscores && !UnderscoresOk(original)) return SyntaxError(original);
  return n;
}

ErrorOr<std::int64_t> ParseInt(std::string_view s, int base, int bits) {
  if (s.empty()) return SyntaxError(s);
  if (bits == 0) bits = 64;
  const std::string_view original = s;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return SyntaxError(original);
  // A second sign, as in "+-5", fails here because "-" is no digit.
  ErrorOr<std::uint64_t> u = ParseUint(s, base, 64);
  // With 8 bits cutoff is 128: "127" and "-128" pass, "128" gives 127 with an error and "-129"
  // gives -128 with one.
  const std::uint64_t cutoff = std::uint64_t{1} << (bits - 1);
  const bool range = !u.ok() && u.has_value();
  if (!u.ok() && !range) {
    // ParseUint saw the text without its sign, so a syntax error is made anew to quote the whole
    // text.
    return u.error().text().find("base") != std::string::npos ? u.error() : SyntaxError(original);
  }
  if (!negative && (range || *u >= cutoff)) {
    return {static_cast<std::int64_t>(cutoff - 1), RangeError(original)};
  }
  if (negative && (range || *u > cutoff)) {
    return {-static_cast<std::int64_t>(cutoff - 1) - 1, RangeError(original)};
  }
  // Unsigned subtraction wraps, so a magnitude of 2^63 becomes the lowest 64-bit value without
  // signed overflow.
  if (negative) return static_cast<std::int64_t>(0 - *u);
  return static_cast<std::int64_t>(*u);
}

std::optional<double> ParsePlainDecimal(std::string_view s) {
  const std::string text(s);
  // Keeps out what strtod would accept, such as blanks, signs, exponents, "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // "1.2.3" stops strtod at the second point and "." converts nothing, so end falls short; a digit
  // string too large for a double becomes infinite.
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace skarvel
