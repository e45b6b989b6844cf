/*
 * Appends JSON text straight to one string, in the order of the calls. Values and keys first pass
 * through BeforeValue, which writes a comma if need_comma_ says one is due; opening a container or
 * writing a key clears that flag, closing a container sets it. Keys and strings then go through
 * AppendQuoted to AppendEscaped, which copies whole runs of bytes between the stops PlainUntil
 * finds. The caller must pair Begin with End and write a Key before each member's value.
 */
#include "json/writer.h"

#include <cmath>
#include <cstdio>

#include "core/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skarvel::json {
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
}

namespace {

bool Plain(unsigned char c) {
  // Must accept the same bytes as the vector loop below, 0x7F included, or the output would depend
  // on a byte's position.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// The first byte at or after i that is not copied as it is; s.size() if none.
size_t PlainUntil(std::string_view s, size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 catches the control
  // bytes and every byte of 0x80 and above together.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  // Runs only while 16 whole bytes remain, so the load stays inside s; the scalar loop takes the
  // tail.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_cmplt_epi8(v, space);
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, amp));
    // Bit k stands for byte k: mask 0x20 gives i + 5. The zero test matters because
    // __builtin_ctz(0) is undefined.
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (i < s.size() && Plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < s.size();) {
    i = PlainUntil(s, i);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    out.append(s.substr(plain, i - plain));
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
    } else {
      const size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        // Only one byte is skipped, so scanning resumes at the very next byte.
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += n;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
    }
    plain = i;
  }
  out.append(s.substr(plain));
}

// In {"a":1,"b":2} the flag is clear at "a" and at 1, and set at "b".
void Writer::BeforeValue() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Uint(std::uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Double(double v) {
  BeforeValue();
  // JSON has no NaN or infinity.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  char buf[32];
  // Seventeen significant digits always round-trip a double, so this is the fallback; 0.25 fails
  // at one digit and returns at two.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  // Prefer the shortest text that reads back to the same value.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
    if (std::strtod(shorter, nullptr) == v) {
      out_ += shorter;
      return;
    }
  }
  out_ += buf;
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

// The text goes in unescaped and counts as one value for commas, so it must be exactly one
// complete value.
void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

}  // namespace skarvel::json
