// A pull reader over one JSON text, the one way the service reads JSON
// (request bodies and cloud answers alike). The binder (record.h) asks for the
// value it expects next and skips or captures whatever it has no field for,
// so a document is read in one pass, in time linear in its size, without a
// tree in between.
//
// Nesting is counted, never followed on the call stack: skipping and
// capturing walk any depth with a loop, and a text nested deeper than
// kMaxDepth levels fails the read. Numbers are handed over as their text, so a
// number of any size reads where nothing converts it. Strings must be valid
// UTF-8 (Decode repairs the text first); a lone surrogate escape reads as
// U+FFFD. An error names the byte offset and kind of the fault, never the
// text. A reader is used by one thread; it never throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/writer.h"

namespace skarvel::json {

// The deepest nesting of objects and arrays that a document may have.
inline constexpr size_t kMaxDepth = 10000;

class Reader {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kNone };

  explicit Reader(std::string_view text) : text_(text) {}

  // The kind of the next value; kNone once the reader has failed, and a
  // failure when no value starts here.
  Kind Peek();

  // Each reads the next value, which must be of its kind (Peek first).
  void ReadNull();
  bool ReadBool();
  std::string_view ReadNumber();  // the number's text as written
  void ReadString(std::string& out);

  // An object: BeginObject, then NextKey until it gives false, reading one
  // value after each key. An array likewise with BeginArray and NextItem.
  void BeginObject();
  bool NextKey(std::string& key);
  void BeginArray();
  bool NextItem();

  // The next value, whole.
  void Skip();
  // The next value, whole, written to w in the service's own encoding.
  void Capture(Writer& w);

  // Ends the document: only white space may follow.
  void Finish();

  bool failed() const { return static_cast<bool>(error_); }
  const Error& error() const { return error_; }

 private:
  void SkipSpace();
  bool Expect(char c);
  void Fail(size_t at);
  void FailText(std::string text);
  void Open(char bracket);
  void Close();
  bool NextMember(char closing);
  void ScanString(std::string* out);
  void ScanLiteral(std::string_view word);
  unsigned ReadHex4();
  void Walk(Writer* w);

  std::string_view text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  bool just_opened_ = false;  // no comma due before the next member or item
  Error error_;
};

}  // namespace skarvel::json
