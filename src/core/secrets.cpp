#include "core/secrets.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace skarvel {
namespace {

constexpr std::string_view kSecretKeyWord = "secretkey";

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

SecretRule SecretRuleOf(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kMasked = {"api_secret", "password", "seed", "secret_key",
                                                              "secretkey"};
  for (const auto k : kMasked) {
    if (EqualFold(key, k)) return SecretRule::kMasked;
  }
  // "location" and "peer_location" hold provider parameters as well.
  if (EqualFold(key, "location") || EndsWithFold(key, "_location") || EndsWithFold(key, "provider_params")) {
    return SecretRule::kProviderParams;
  }
  return SecretRule::kClear;
}

std::string MaskProviderParamPart(std::string_view part) {
  const size_t at = FindFold(part, kSecretKeyWord);
  if (at == std::string_view::npos) return std::string(part);
  size_t keep = at + kSecretKeyWord.size();
  // Nothing follows the word, so there is nothing to hide and no mask is added.
  if (keep == part.size()) return std::string(part);
  while (keep < part.size() && part[keep] == ' ') ++keep;
  if (keep < part.size() && part[keep] == '=') ++keep;
  std::string out(part.substr(0, keep));
  out += kMask;
  return out;
}

std::string MaskProviderParams(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (const std::string_view part : SplitText(text, ';')) {
    if (!first) out.push_back(';');
    first = false;
    out += MaskProviderParamPart(part);
  }
  return out;
}

namespace {

// A span of bytes of a text, [begin, end).
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// The code unit of the \uXXXX escape at text[at], hexadecimal digits of
// either case; -1 when there is none.
int EscapedUnitAt(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Reads text as the inside of a JSON string, leniently: every short escape
// and every \u escape (a surrogate pair as one character) is undone, every
// other byte (a backslash that starts no escape, a lone surrogate escape) is
// kept as it is. Calls unit(source span, text it reads as, literal) for each
// run of kept bytes and for each escape, in order; a literal run reads as
// itself, byte for byte.
template <class Unit>
void ForEachJsonUnit(std::string_view text, Unit&& unit) {
  size_t run = 0;
  size_t at = 0;
  std::string plain;
  while (at < text.size()) {
    at = text.find('\\', at);
    if (at == std::string_view::npos) break;
    size_t length = 0;
    plain.clear();
    if (at + 1 < text.size()) {
      if (const char c = JsonShortEscaped(text[at + 1]); c != 0) {
        plain.push_back(c);
        length = 2;
      }
    }
    if (const int unit_code = EscapedUnitAt(text, at); unit_code >= 0) {
      const int low = EscapedUnitAt(text, at + 6);
      if (unit_code >= 0xD800 && unit_code <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(plain, 0x10000 + ((static_cast<unsigned>(unit_code) - 0xD800) << 10) +
                              (static_cast<unsigned>(low) - 0xDC00));
        length = 12;
      } else if (unit_code < 0xD800 || unit_code > 0xDFFF) {
        AppendUtf8(plain, static_cast<unsigned>(unit_code));
        length = 6;
      }
    }
    if (length == 0) {  // a backslash that starts no escape is kept
      ++at;
      continue;
    }
    if (at > run) unit(Span{run, at}, text.substr(run, at - run), true);
    unit(Span{at, at + length}, std::string_view(plain), false);
    at += length;
    run = at;
  }
  if (run < text.size()) unit(Span{run, text.size()}, text.substr(run), true);
}

std::string UnescapeJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachJsonUnit(text, [&out](Span, std::string_view plain, bool) { out.append(plain); });
  return out;
}

// Turns spans of UnescapeJson(text) into the spans of text they were read
// from; an escape partly inside a span counts whole. The spans need not be
// sorted.
void ToSourceSpans(std::string_view text, std::vector<Span>& spans) {
  // Every span's first and last byte, by their place in the unescaped text.
  struct Point {
    size_t at;
    size_t span;
    bool last;
  };
  std::vector<Point> points;
  points.reserve(spans.size() * 2);
  for (size_t i = 0; i < spans.size(); ++i) {
    points.push_back(Point{spans[i].begin, i, false});
    points.push_back(Point{spans[i].end - 1, i, true});
  }
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
  size_t next = 0;
  size_t read = 0;  // bytes of the unescaped text before this unit
  ForEachJsonUnit(text, [&](Span source, std::string_view plain, bool literal) {
    const size_t end = read + plain.size();
    for (; next < points.size() && points[next].at < end; ++next) {
      const Point& p = points[next];
      Span& span = spans[p.span];
      if (p.last) {
        span.end = literal ? source.begin + (p.at - read) + 1 : source.end;
      } else {
        span.begin = literal ? source.begin + (p.at - read) : source.begin;
      }
    }
    read = end;
  });
}

// Where text holds secret, occurrence after occurrence, none overlapping.
void FindAll(std::string_view text, std::string_view secret, std::vector<Span>& out) {
  for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + secret.size())) {
    out.push_back(Span{at, at + secret.size()});
  }
}

}  // namespace

std::string MaskSecretTexts(std::string text, std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
  if (secrets.empty() || text.empty()) return text;

  // The text as it is, read as the inside of a JSON string once, and twice:
  // each secret is looked for in each reading, and what is found is mapped
  // back to the bytes of the text it came from.
  std::vector<Span> found;
  for (const std::string& secret : secrets) FindAll(text, secret, found);
  if (text.find('\\') != std::string::npos) {
    const std::string once = UnescapeJson(text);
    std::vector<Span> in_once;
    for (const std::string& secret : secrets) FindAll(once, secret, in_once);
    if (once.find('\\') != std::string::npos) {
      const std::string twice = UnescapeJson(once);
      std::vector<Span> in_twice;
      for (const std::string& secret : secrets) FindAll(twice, secret, in_twice);
      ToSourceSpans(once, in_twice);
      in_once.insert(in_once.end(), in_twice.begin(), in_twice.end());
    }
    ToSourceSpans(text, in_once);
    found.insert(found.end(), in_once.begin(), in_once.end());
  }
  if (found.empty()) return text;

  // Earliest first, the longest of those starting together first; a span
  // that overlaps the one before it widens that one, so no piece of a secret
  // is left beside a mask.
  std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Span> masked;
  for (const Span& span : found) {
    if (!masked.empty() && span.begin < masked.back().end) {
      masked.back().end = std::max(masked.back().end, span.end);
    } else {
      masked.push_back(span);
    }
  }
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  for (const Span& span : masked) {
    out.append(text, kept, span.begin - kept);
    out += kMask;
    kept = span.end;
  }
  out.append(text, kept, std::string::npos);
  return out;
}

}  // namespace skarvel
