/*
 * Holds the parts of the record binder that are not templates: the wording of type misfits, the
 * masking of a string by its key, and the reading of a whole document into compact text.
 */
#include "json/record.h"

namespace skarvel::json {
namespace detail {
namespace {

const char* KindName(Reader::Kind kind) {
  switch (kind) {
    case Reader::Kind::kNull: return "null";
    case Reader::Kind::kObject: return "object";
    case Reader::Kind::kArray: return "array";
    case Reader::Kind::kString: return "string";
    case Reader::Kind::kBool: return "bool";
    case Reader::Kind::kNumber: return "number";
    case Reader::Kind::kNone: break;
  }
  return "value";
}

}  // namespace

Error TypeError(Reader::Kind kind, std::string_view key, std::string_view want) {
  std::string text = "json: cannot unmarshal ";
  text += KindName(kind);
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

std::string SafeText(std::string_view key, const std::string& value) {
  switch (SecretRuleOf(key)) {
    // An empty value stays empty, so the log shows that no secret was set.
    case SecretRule::kMasked: return value.empty() ? value : std::string(kMask);
    case SecretRule::kProviderParams: return MaskProviderParams(value);
    case SecretRule::kClear: break;
  }
  return value;
}

}  // namespace detail

Error Parse(std::string_view text, Json& out) {
  // Declared ahead of the reader, which only views the text and so needs the repaired copy to
  // outlive it.
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = ToValidUtf8(text);
    text = repaired;
  }
  Reader reader(text);
  Writer w;
  reader.Capture(w);
  reader.Finish();
  // On a fault this returns before out is touched, so the caller keeps its old value.
  if (reader.failed()) return reader.error();
  out.text = w.Take();
  return {};
}

}  // namespace skarvel::json
