// JSON text writer with the service's own encoding rules: compact output,
// "<", ">" and "&" written as \u003c, \u003e and \u0026 (so answers can be
// embedded in HTML safely), U+2028 and U+2029 escaped, and invalid UTF-8
// written as U+FFFD instead of failing. A Writer is used by one thread at a
// time; it never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel::json {

// Appends s to out as a JSON string literal, quotes included.
void AppendQuoted(std::string& out, std::string_view s);
// Appends the inside of that literal alone. A text cut at an ASCII byte may
// be written piece by piece: the pieces then read as the text whole.
void AppendEscaped(std::string& out, std::string_view s);

// Builds one JSON text. Objects track whether a comma is due.
class Writer {
 public:
  // With masking on, the values of secret fields are written as a mask
  // (see record.h); used for the log-safe form of documents.
  explicit Writer(bool mask_secrets = false) : mask_secrets_(mask_secrets) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // A value that is already JSON text.
  void Raw(std::string_view json);

  bool mask_secrets() const { return mask_secrets_; }
  std::string& out() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();

  std::string out_;
  bool mask_secrets_;
  bool need_comma_ = false;
};

}  // namespace skarvel::json
