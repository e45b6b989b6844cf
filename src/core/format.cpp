#include "core/format.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"

namespace skarvel {
namespace {

void AppendPlain(std::string& out, const FmtValue& v) {
  switch (v.kind) {
    case FmtValue::Kind::kText: out += v.text; break;
    case FmtValue::Kind::kInt: out += std::to_string(v.i); break;
    case FmtValue::Kind::kUint: out += std::to_string(v.u); break;
    case FmtValue::Kind::kFloat: {
      char buf[32];
      // "%g" keeps six significant digits, so 1234567.0 prints as 1.23457e+06, and the longest
      // result fits the buffer.
      std::snprintf(buf, sizeof buf, "%g", v.f);
      out += buf;
      break;
    }
    case FmtValue::Kind::kBool: out += v.b ? "true" : "false"; break;
    case FmtValue::Kind::kList:
      out.push_back('[');
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k) out.push_back(' ');
        AppendPlain(out, v.items[k]);
      }
      out.push_back(']');
      break;
  }
}

// Only texts gain quotes, inside lists too: the texts a and b c print as ["a" "b c"], while the
// number 5 stays 5.
void AppendQuotedValue(std::string& out, const FmtValue& v) {
  if (v.kind == FmtValue::Kind::kText) {
    AppendQuoted(out, v.text);
  } else if (v.kind == FmtValue::Kind::kList) {
    out.push_back('[');
    for (size_t k = 0; k < v.items.size(); ++k) {
      if (k) out.push_back(' ');
      AppendQuotedValue(out, v.items[k]);
    }
    out.push_back(']');
  } else {
    AppendPlain(out, v);
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because a negative char would fail the range tests and give a bad index into kHex.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') continue;
    // Writes the pending run before the escape. For a, tab, b this appends "a", then \t, and the
    // append after the loop adds "b".
    out.append(s.substr(plain, i - plain));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          // Keep valid UTF-8 sequences, escape stray bytes.
          size_t len = 1;
          while (len < 4 && i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
          const std::string_view seq = s.substr(i, len);
          // A lone byte of 0x80 or more is never valid UTF-8, so it is escaped: 0xff becomes \xff.
          if (IsValidUtf8(seq) && len > 1) {
            out.append(seq);
            // The loop's own increment steps over the last byte of the sequence, and plain then
            // starts just after it.
            i += len - 1;
          } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          }
        }
    }
    plain = i + 1;
  }
  out.append(s.substr(plain));
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string FormatValues(std::string_view format, std::span<const FmtValue> args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {  // the text up to the next verb, in one piece
      // For "a=%d" verb_at is 2: "a=" is copied, i becomes 1 and the loop's increment lands on the
      // "%". Without another "%" the rest of the format is copied.
      const size_t verb_at = std::min(format.find('%', i), format.size());
      out.append(format.substr(i, verb_at - i));
      i = verb_at - 1;
      continue;
    }
    size_t j = i + 1;
    bool left = false;
    bool sharp = false;
    // "+", blank and "0" are accepted but change nothing, so "%06d" pads with blanks.
    while (j < format.size() && (format[j] == '+' || format[j] == '-' || format[j] == '#' || format[j] == ' ' || format[j] == '0')) {
      if (format[j] == '-') left = true;
      if (format[j] == '#') sharp = true;
      ++j;
    }
    size_t width = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
      width = width * 10 + static_cast<size_t>(format[j] - '0');
      ++j;
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[j];
    i = j;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FmtValue& arg = args[next++];
    const size_t start = out.size();  // the value is written in place, then padded
    // The verb is not checked against the argument's kind: apart from q and #v, any letter prints
    // the plain form, so %d with a text prints that text.
    if (verb == 'q' || (verb == 'v' && sharp)) {
      AppendQuotedValue(out, arg);
    } else {
      AppendPlain(out, arg);
    }
    const size_t written = out.size() - start;
    // Width counts bytes. For 42, "%6d" inserts four blanks at start and "%-6d" adds them at the
    // end; a value longer than the width is not cut.
    if (written < width) out.insert(left ? out.size() : start, width - written, ' ');
  }
  return out;
}

std::string DescribeDuration(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return Format("%d seconds", t.count() / 1000);
  return Format("%d milliseconds", t.count());
}

}  // namespace skarvel
