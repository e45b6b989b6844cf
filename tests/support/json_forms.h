// The spellings a JSON text may give a string, for tests of what must be
// recognised in any of them (a secret quoted back by the cloud): each
// character as itself, as its short escape, or as a \u escape with lower- or
// upper-case hexadecimal digits (a surrogate pair past the basic plane),
// chosen character by character.
//
//   JsonSpelling("é/", [](char32_t, size_t) { return JsonForm::kHexUpper; })  // "\u00E9\u002F"
//
// Pure functions; thread-safe.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace skarvel::testing {

enum class JsonForm { kItself, kShort, kHexLower, kHexUpper };

// The form of one character, given the character and its place (counted in
// characters).
using JsonFormOf = std::function<JsonForm(char32_t c, size_t index)>;

// The short escape letter of c, 0 when it has none.
inline char JsonShortEscape(char32_t c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// text (valid UTF-8) spelled character by character in the form form_of
// chooses; kShort for a character without one gives its lower-case \u escape.
inline std::string JsonSpelling(std::string_view text, const JsonFormOf& form_of) {
  std::string out;
  size_t index = 0;
  for (size_t i = 0; i < text.size(); ++index) {
    size_t n = Utf8SequenceLength(text, i);
    if (n == 0) n = 1;
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = n == 1 ? b0 : b0 & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    JsonForm form = form_of(c, index);
    if (form == JsonForm::kShort && JsonShortEscape(c) == 0) form = JsonForm::kHexLower;
    const auto hex = [&](unsigned unit) {
      char buf[8];
      std::snprintf(buf, sizeof buf, form == JsonForm::kHexUpper ? "\\u%04X" : "\\u%04x", unit);
      out += buf;
    };
    switch (form) {
      case JsonForm::kItself: out.append(text.substr(i, n)); break;
      case JsonForm::kShort: out += '\\'; out += JsonShortEscape(c); break;
      case JsonForm::kHexLower:
      case JsonForm::kHexUpper:
        if (c >= 0x10000) {
          hex(0xD800 + ((c - 0x10000) >> 10));
          hex(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          hex(c);
        }
        break;
    }
    i += n;
  }
  return out;
}

// The form a plain JSON writer gives: short escapes where there are, \u
// escapes for the other control characters, everything else as itself.
inline JsonForm PlainJsonForm(char32_t c, size_t /*index*/) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return JsonForm::kShort;
  return c < 0x20 ? JsonForm::kHexLower : JsonForm::kItself;
}

}  // namespace skarvel::testing
