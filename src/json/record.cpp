#include "json/record.h"

#include <array>

namespace skarvel::json {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kSecretKeys = {"api_secret", "password", "seed",
                                                                  "secret_key", "secretkey"};
  for (auto k : kSecretKeys) {
    if (EqualFold(key, k)) return true;
  }
  return false;
}

std::string MaskProviderParamPart(std::string_view part) {
  const size_t eq = part.find('=');
  if (eq == std::string_view::npos) return std::string(part);
  if (!EqualFold(TrimBlanks(part.substr(0, eq)), "SecretKey")) return std::string(part);
  return std::string(part.substr(0, eq + 1)) + std::string(kMask);
}

std::string MaskProviderParams(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    const size_t end = text.find(';', start);
    out += MaskProviderParamPart(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

namespace detail {

const char* JsonTypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

Error TypeError(const Json& j, std::string_view key, std::string_view want) {
  std::string text = "json: cannot unmarshal ";
  text += JsonTypeName(j);
  if (key.empty()) {
    text += " into the document";
  } else {
    text += " into field \"";
    text += key;
    text += "\"";
  }
  text += " of type ";
  text += want;
  return Error::Fail(std::move(text));
}

Error Parse(std::string_view text, Json& out) {
  // Invalid UTF-8 inside strings reads as U+FFFD rather than failing the
  // whole document.
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = ToValidUtf8(text);
    text = repaired;
  }
  try {
    out = Json::parse(text.begin(), text.end());
    return {};
  } catch (const Json::parse_error& e) {
    // The library's own message quotes the text it last read; build ours from
    // the position alone so no part of a request body reaches a log or answer.
    bool at_end = e.byte >= text.size();
    if (!at_end) {
      at_end = true;
      for (size_t i = e.byte > 0 ? e.byte - 1 : 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
          at_end = false;
          break;
        }
      }
    }
    if (at_end) return Error::Fail("unexpected end of JSON input");
    return Error::Fail("invalid JSON syntax at byte " + std::to_string(e.byte));
  } catch (const Json::exception&) {
    return Error::Fail("invalid JSON document");
  }
}

}  // namespace detail
}  // namespace skarvel::json
