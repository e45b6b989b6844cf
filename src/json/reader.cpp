/*
 * Moves the cursor pos_ over the text and checks the JSON grammar as values are asked for. Peek
 * classifies the next value by its first byte without consuming it, and the Read methods consume
 * it. Open, NextMember and Close share the nesting count and the just_opened_ flag, which tells
 * whether a comma is due. The first fault stays in error_, after which Peek gives kNone and
 * NextKey and NextItem give false, so a caller's loops end.
 */
#include "json/reader.h"

#include <vector>

#include "core/text.h"

namespace skarvel::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr unsigned kReplacementChar = 0xFFFD;

}  // namespace

void Reader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

// Later faults are mostly consequences of the first, so they are dropped. In "[1 x]" the x is
// reported as byte 4, counted from 1.
void Reader::Fail(size_t at) {
  if (failed()) return;
  // A fault followed by nothing but white space is a cut-off document.
  size_t rest = at;
  while (rest < text_.size() && IsSpace(text_[rest])) ++rest;
  if (rest >= text_.size()) {
    error_ = Error::Fail("unexpected end of JSON input");
  } else {
    error_ = Error::Fail("invalid JSON syntax at byte " + std::to_string(at + 1));
  }
}

void Reader::FailText(std::string text) {
  if (!failed()) error_ = Error::Fail(std::move(text));
}

bool Reader::Expect(char c) {
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  Fail(pos_);
  return false;
}

// One letter decides the literals, so "nul" peeks as kNull and fails only in ReadNull.
Reader::Kind Reader::Peek() {
  if (failed()) return Kind::kNone;
  SkipSpace();
  if (pos_ >= text_.size()) {
    Fail(pos_);
    return Kind::kNone;
  }
  switch (text_[pos_]) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't':
    case 'f': return Kind::kBool;
    case 'n': return Kind::kNull;
    default:
      if (text_[pos_] == '-' || IsDigit(text_[pos_])) return Kind::kNumber;
      Fail(pos_);
      return Kind::kNone;
  }
}

// The byte after the word is not looked at: in "[truex]" the x fails in NextMember, where a comma
// or bracket is due.
void Reader::ScanLiteral(std::string_view word) {
  SkipSpace();
  just_opened_ = false;
  for (const char c : word) {
    if (pos_ >= text_.size() || text_[pos_] != c) return Fail(pos_);
    ++pos_;
  }
}

void Reader::ReadNull() { ScanLiteral("null"); }

// After a fault the result means nothing: "tru" gives true with the reader failed.
bool Reader::ReadBool() {
  SkipSpace();
  const bool value = pos_ < text_.size() && text_[pos_] == 't';
  ScanLiteral(value ? "true" : "false");
  return value;
}

std::string_view Reader::ReadNumber() {
  just_opened_ = false;
  if (failed()) return {};
  SkipSpace();
  const size_t start = pos_;
  auto digits = [&] {
    const size_t from = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    return pos_ > from;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading 0 ends the integer part, so "[01]" reads 0 and then fails at the 1, where a comma or
  // bracket is due.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    Fail(pos_);
    return {};
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) {
      Fail(pos_);
      return {};
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) {
      Fail(pos_);
      return {};
    }
  }
  // The result is a view into the text being read, so it must not outlive that text.
  return text_.substr(start, pos_ - start);
}

unsigned Reader::ReadHex4() {
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) {
      Fail(pos_);
      return 0;
    }
    const char c = text_[pos_];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      Fail(pos_);
      return 0;
    }
    value = value * 16 + digit;
    ++pos_;
  }
  return value;
}

// Reads a string literal; out (when given) receives its decoded text.
void Reader::ScanString(std::string* out) {
  just_opened_ = false;
  if (!Expect('"')) return;
  while (true) {
    const size_t run = pos_;
    // Plain bytes are copied a run at a time, up to a quote, a backslash or a control byte, which
    // JSON forbids unescaped. The cast matters where char is signed: bytes from 0x80 up would
    // compare as negative and end the run.
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
           static_cast<unsigned char>(text_[pos_]) >= 0x20) {
      ++pos_;
    }
    if (out) out->append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x20) {
      Fail(pos_);
      return;
    }
    if (text_[pos_] == '"') {
      ++pos_;
      return;
    }
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) {
      Fail(pos_);
      return;
    }
    const char e = text_[pos_++];
    if (const char plain = JsonShortEscaped(e); plain != 0) {
      if (out) out->push_back(plain);
      continue;
    }
    if (e != 'u') {
      // The cursor is already past the letter, so one is taken off to report the letter itself.
      Fail(pos_ - 1);
      return;
    }
    unsigned cp = ReadHex4();
    if (failed()) return;
    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const size_t back = pos_;
      pos_ += 2;
      const unsigned low = ReadHex4();
      if (failed()) return;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        cp = kReplacementChar;
        pos_ = back;  // the second escape is read on its own
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacementChar;
    }
    if (out) AppendUtf8(*out, cp);
  }
}

// On a fault out keeps what was decoded before it.
void Reader::ReadString(std::string& out) {
  out.clear();
  ScanString(&out);
}

void Reader::Open(char bracket) {
  if (failed()) return;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != bracket) return Fail(pos_);
  ++pos_;
  just_opened_ = true;
  // The new level is counted before the test, so exactly kMaxDepth open levels pass and the next
  // one fails.
  if (++depth_ > kMaxDepth) {
    FailText("JSON document nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
}

void Reader::Close() {
  ++pos_;
  --depth_;
  // Needed after an empty container: were the flag still set, "[[] 1]" would pass without its
  // comma.
  just_opened_ = false;
}

void Reader::BeginObject() { Open('{'); }

void Reader::BeginArray() { Open('['); }

// True when another member or item follows (its comma read), false at the
// closing bracket (read) or on a fault.
bool Reader::NextMember(char closing) {
  if (failed()) return false;
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == closing) {
    Close();
    return false;
  }
  // A comma promises another member, and the bracket is not tested again after it. That is how
  // "[1,]" fails: the next Peek finds no value at ']'.
  if (!just_opened_ && !Expect(',')) return false;
  just_opened_ = false;
  return true;
}

bool Reader::NextKey(std::string& key) {
  if (!NextMember('}')) return false;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    Fail(pos_);
    return false;
  }
  ReadString(key);
  // Expect looks only at the next byte, so it can succeed after a broken key: a bad escape like \x
  // leaves the cursor behind the x, possibly right at a ':'. Hence the test of failed() too.
  return Expect(':') && !failed();
}

bool Reader::NextItem() { return NextMember(']'); }

// One value, any depth: the containers open at the moment are kept on a list
// of our own rather than the call stack.
void Reader::Walk(Writer* w) {
  std::vector<bool> open;  // true: an object
  std::string text;
  while (true) {
    // Each pass reads one scalar or opens one container; the inner loop then finds where the next
    // value starts.
    switch (Peek()) {
      case Kind::kObject:
        BeginObject();
        if (w) w->BeginObject();
        open.push_back(true);
        break;
      case Kind::kArray:
        BeginArray();
        if (w) w->BeginArray();
        open.push_back(false);
        break;
      case Kind::kString:
        if (w) {
          ReadString(text);
          w->String(text);
        } else {
          ScanString(nullptr);
        }
        break;
      case Kind::kNumber: {
        const std::string_view number = ReadNumber();
        if (w) w->Raw(number);
        break;
      }
      case Kind::kBool: {
        const bool value = ReadBool();
        if (w) w->Bool(value);
        break;
      }
      case Kind::kNull:
        ReadNull();
        if (w) w->Null();
        break;
      case Kind::kNone: return;
    }
    // Move on to the next value, closing what ends before it.
    while (true) {
      // With no container open, the value that Walk was called for is complete.
      if (failed() || open.empty()) return;
      const bool in_object = open.back();
      // text serves for keys and string values alike, which works because a key is written out
      // before the next value is read.
      const bool more = in_object ? NextKey(text) : NextItem();
      // false from NextKey or NextItem means a closing bracket or a fault; without this test a
      // fault would be written as a normal end.
      if (failed()) return;
      if (more) {
        if (w && in_object) w->Key(text);
        break;
      }
      if (w) in_object ? w->EndObject() : w->EndArray();
      // The closed container was itself a value in its parent, so the loop goes round again: in
      // "[[1]]" two passes after the 1 close both arrays.
      open.pop_back();
    }
  }
}

void Reader::Skip() { Walk(nullptr); }

// After a fault w holds only the part written so far, so its text is usable only if failed() is
// false.
void Reader::Capture(Writer& w) { Walk(&w); }

// Reading a value stops at its end, so without this call "1 2" would be accepted as 1.
void Reader::Finish() {
  if (failed()) return;
  SkipSpace();
  if (pos_ != text_.size()) Fail(pos_);
}

}  // namespace skarvel::json
