#include "plugins/log/bre.h"

#include <regex.h>

#include <bitset>
#include <re2/re2.h>
#include <vector>

#include "core/format.h"

namespace skarvel::bre {
namespace {

using Set = std::bitset<256>;

// The C locale's classes; only ASCII bytes belong to any of them.
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAlpha(int c) { return IsUpper(c) || IsLower(c); }
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
bool IsWord(int c) { return IsAlnum(c) || c == '_'; }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
unsigned char Upper(unsigned char c) { return IsLower(c) ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

Set SetOf(bool (*member)(int)) {
  Set s;
  for (int c = 0; c < 256; ++c) s[c] = member(c);
  return s;
}

// A character class by its name; false for a name the C locale lacks.
bool ClassSet(const std::string& name, bool ignore_case, Set& out) {
  // Without regard to case both of these stand for every letter.
  const std::string n = ignore_case && (name == "upper" || name == "lower") ? "alpha" : name;
  static const struct {
    const char* name;
    bool (*member)(int);
  } kClasses[] = {
      {"alpha", IsAlpha},
      {"upper", IsUpper},
      {"lower", IsLower},
      {"digit", IsDigit},
      {"alnum", IsAlnum},
      {"space", IsSpace},
      {"xdigit", [](int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }},
      {"print", [](int c) { return c >= 0x20 && c <= 0x7e; }},
      {"graph", [](int c) { return c >= 0x21 && c <= 0x7e; }},
      {"punct", [](int c) { return c >= 0x21 && c <= 0x7e && !IsAlnum(c); }},
      {"cntrl", [](int c) { return c < 0x20 || c == 0x7f; }},
      {"blank", [](int c) { return c == ' ' || c == '\t'; }},
  };
  for (const auto& k : kClasses) {
    if (n == k.name) {
      out |= SetOf(k.member);
      return true;
    }
  }
  return false;
}

struct Node {
  enum Kind { kEmpty, kSet, kCat, kAlt, kRepeat, kGroup, kBackref, kAssert } kind = kEmpty;
  Set set;                 // kSet: the bytes it matches
  std::vector<Node> kids;  // kCat, kAlt; one for kRepeat and kGroup
  int min = 0, max = -1;   // kRepeat; max -1 is unbounded
  int index = 0;           // kGroup, kBackref: the group's number from 1
  char assertion = 0;      // kAssert: ^ $ ` ' b B < >
};

Node Leaf(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// Why an expression is refused: a limit of ours, or a syntax error that the
// C library states in its own words.
enum class Refusal { kNone, kSyntax, kNesting };

// Reads an expression as regcomp does without REG_EXTENDED. With REG_ICASE
// the C library upper-cases the expression before reading it, except the
// byte after a backslash and the names of character classes, and compares
// the upper-cased text; a byte set here is already widened to the bytes
// whose upper case it holds.
class Parser {
 public:
  Parser(std::string_view raw, bool ignore_case) : raw_(raw), icase_(ignore_case) {}

  Refusal Parse(Node& out) {
    Token tok;
    Fetch(tok, false);
    out = RegExp(tok, 0);
    return refusal_;
  }

 private:
  enum Type {
    tChar, tAlt, tBackref, tAnchor, tWord, tNotWord, tSpace, tNotSpace, tOpen, tClose,
    tPlus, tQuestion, tOpenDup, tCloseDup, tStar, tBracket, tPeriod, tBackslash, tEnd,
  };
  struct Token {
    Type type = tEnd;
    unsigned char c = 0;
    std::size_t len = 0;
  };

  unsigned char At(std::size_t i) const {
    const auto b = static_cast<unsigned char>(raw_[i]);
    return icase_ ? Upper(b) : b;
  }
  bool Failed() const { return refusal_ != Refusal::kNone; }
  Node Fail(Refusal why) {
    if (!Failed()) refusal_ = why;
    return Node();
  }

  // The bytes that match the (already upper-cased) set s.
  Set Widen(const Set& s) const {
    if (!icase_) return s;
    Set out;
    for (int c = 0; c < 256; ++c) out[c] = s[Upper(static_cast<unsigned char>(c))];
    return out;
  }
  Node Literal(unsigned char c) const {
    Node n = Leaf(Node::kSet);
    Set s;
    s[c] = true;
    n.set = Widen(s);
    return n;
  }

  Token Peek(std::size_t at, bool caret_here) const {
    Token t;
    if (at >= raw_.size()) return t;
    const unsigned char c = At(at);
    if (c == '\\') {
      if (at + 1 >= raw_.size()) return {tBackslash, c, 1};
      const auto c2 = static_cast<unsigned char>(raw_[at + 1]);
      t = {tChar, c2, 2};
      switch (c2) {
        case '|': t.type = tAlt; break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          t.type = tBackref;
          break;
        case '<': case '>': case 'b': case 'B': case '`': case '\'': t.type = tAnchor; break;
        case 'w': t.type = tWord; break;
        case 'W': t.type = tNotWord; break;
        case 's': t.type = tSpace; break;
        case 'S': t.type = tNotSpace; break;
        case '(': t.type = tOpen; break;
        case ')': t.type = tClose; break;
        case '+': t.type = tPlus; break;
        case '?': t.type = tQuestion; break;
        case '{': t.type = tOpenDup; break;
        case '}': t.type = tCloseDup; break;
        default: break;
      }
      return t;
    }
    t = {tChar, c, 1};
    switch (c) {
      case '*': t.type = tStar; break;
      case '[': t.type = tBracket; break;
      case '.': t.type = tPeriod; break;
      case '^':
        if (at == 0 || caret_here) t.type = tAnchor;
        break;
      case '$':
        if (at + 1 == raw_.size()) {
          t.type = tAnchor;
        } else {
          const Type next = Peek(at + 1, false).type;
          if (next == tAlt || next == tClose) t.type = tAnchor;
        }
        break;
      default: break;
    }
    return t;
  }
  void Fetch(Token& tok, bool caret_here) {
    tok = Peek(pos_, caret_here);
    pos_ += tok.len;
  }

  Node RegExp(Token& tok, int nest) {
    Node first = Branch(tok, nest);
    if (Failed() || tok.type != tAlt) return first;
    Node alt = Leaf(Node::kAlt);
    alt.kids.push_back(std::move(first));
    while (tok.type == tAlt) {
      Fetch(tok, true);
      if (tok.type != tAlt && tok.type != tEnd && (nest == 0 || tok.type != tClose)) {
        alt.kids.push_back(Branch(tok, nest));
        if (Failed()) return Node();
      } else {
        alt.kids.push_back(Node());
      }
    }
    return alt;
  }

  Node Branch(Token& tok, int nest) {
    Node cat = Leaf(Node::kCat);
    cat.kids.push_back(Expression(tok, nest));
    while (!Failed() && tok.type != tAlt && tok.type != tEnd && (nest == 0 || tok.type != tClose)) {
      cat.kids.push_back(Expression(tok, nest));
    }
    if (Failed()) return Node();
    return cat.kids.size() == 1 ? std::move(cat.kids[0]) : cat;
  }

  Node Expression(Token& tok, int nest) {
    Node node;
    switch (tok.type) {
      case tChar:
      case tStar:
      case tPlus:
      case tQuestion:
      case tCloseDup:
        // A repetition with nothing before it stands for itself.
        node = Literal(tok.c);
        break;
      case tOpen:
        node = SubExp(tok, nest + 1);
        if (Failed()) return Node();
        break;
      case tBracket:
        node = Bracket();
        if (Failed()) return Node();
        break;
      case tBackref: {
        const int n = tok.c - '0';
        if (!(completed_ & (1u << (n - 1)))) return Fail(Refusal::kSyntax);
        node = Leaf(Node::kBackref);
        node.index = n;
        break;
      }
      case tOpenDup:
      case tClose:
      case tBackslash:
        return Fail(Refusal::kSyntax);
      case tAlt:
      case tEnd:
        return Node();
      case tAnchor:
        // An assertion takes no repetition: what follows it starts afresh.
        node = Leaf(Node::kAssert);
        node.assertion = static_cast<char>(tok.c);
        Fetch(tok, false);
        return node;
      case tPeriod:
        node = Leaf(Node::kSet);
        node.set.set();
        node.set[0] = false;
        break;
      case tWord:
      case tNotWord:
      case tSpace:
      case tNotSpace:
        node = Leaf(Node::kSet);
        node.set = SetOf(tok.type == tWord || tok.type == tNotWord ? IsWord : IsSpace);
        if (tok.type == tNotWord || tok.type == tNotSpace) node.set.flip();
        break;
    }
    Fetch(tok, false);
    while (tok.type == tStar || tok.type == tPlus || tok.type == tQuestion || tok.type == tOpenDup) {
      node = Dup(std::move(node), tok);
      if (Failed()) return Node();
      // Two repetitions in a row are refused, except \+ and \? after one.
      if (tok.type == tStar || tok.type == tOpenDup) return Fail(Refusal::kSyntax);
    }
    return node;
  }

  Node SubExp(Token& tok, int nest) {
    if (nest > kMaxNesting) return Fail(Refusal::kNesting);
    const int index = ++groups_;
    Fetch(tok, true);
    Node inner;
    if (tok.type != tClose) {
      inner = RegExp(tok, nest);
      if (Failed()) return Node();
      if (tok.type != tClose) return Fail(Refusal::kSyntax);
    }
    if (index <= 9) completed_ |= 1u << (index - 1);
    Node group = Leaf(Node::kGroup);
    group.index = index;
    group.kids.push_back(std::move(inner));
    return group;
  }

  // A number of an interval: -1 when there is none, -2 when it is malformed.
  int Number(Token& tok) {
    int num = -1;
    while (true) {
      Fetch(tok, false);
      if (tok.type == tEnd) return -2;
      if (tok.type == tCloseDup || tok.c == ',') break;
      num = (tok.type != tChar || tok.c < '0' || tok.c > '9' || num == -2) ? -2
            : num == -1                                                  ? tok.c - '0'
                                                                         : std::min(RE_DUP_MAX + 1, num * 10 + tok.c - '0');
    }
    return num;
  }

  Node Dup(Node elem, Token& tok) {
    int min = 0, max = -1;
    if (tok.type == tOpenDup) {
      min = Number(tok);
      if (min == -1) {
        if (tok.type == tChar && tok.c == ',') {
          min = 0;
        } else {
          return Fail(Refusal::kSyntax);
        }
      }
      max = 0;
      if (min != -2) max = tok.type == tCloseDup ? min : (tok.type == tChar && tok.c == ',') ? Number(tok) : -2;
      if (min == -2 || max == -2) return Fail(Refusal::kSyntax);
      if ((max != -1 && min > max) || tok.type != tCloseDup) return Fail(Refusal::kSyntax);
      if ((max == -1 ? min : max) > RE_DUP_MAX) return Fail(Refusal::kSyntax);
    } else {
      min = tok.type == tPlus ? 1 : 0;
      max = tok.type == tQuestion ? 1 : -1;
    }
    Fetch(tok, false);
    if (elem.kind == Node::kEmpty || (min == 0 && max == 0)) return Node();
    Node rep = Leaf(Node::kRepeat);
    rep.min = min;
    rep.max = max;
    rep.kids.push_back(std::move(elem));
    return rep;
  }

  enum BType { bChar, bRange, bClose, bNonMatch, bColl, bEquiv, bClass, bEnd };
  struct BToken {
    BType type = bEnd;
    unsigned char c = 0;
    std::size_t len = 0;
  };
  BToken PeekBracket(std::size_t at) const {
    if (at >= raw_.size()) return {};
    const unsigned char c = At(at);
    if (c == '[') {
      const unsigned char c2 = at + 1 < raw_.size() ? At(at + 1) : 0;
      if (c2 == '.') return {bColl, c2, 2};
      if (c2 == '=') return {bEquiv, c2, 2};
      if (c2 == ':') return {bClass, c2, 2};
      return {bChar, c, 1};
    }
    if (c == '-') return {bRange, c, 1};
    if (c == ']') return {bClose, c, 1};
    if (c == '^') return {bNonMatch, c, 1};
    return {bChar, c, 1};
  }

  struct Element {
    BType type = bChar;  // bChar, bColl, bEquiv or bClass
    unsigned char c = 0;
    std::string name;
  };

  bool BracketElement(const BToken& tok, bool accept_hyphen, Element& elem) {
    pos_ += tok.len;
    if (tok.type == bColl || tok.type == bEquiv || tok.type == bClass) {
      // [.x.], [=x=], [:name:]; the name ends at the first delimiter
      // followed by "]".
      if (pos_ >= raw_.size()) return false;
      for (int i = 0;; ++i) {
        if (i >= 32) return false;
        const unsigned char ch = tok.type == bClass ? static_cast<unsigned char>(raw_[pos_]) : At(pos_);
        ++pos_;
        if (pos_ >= raw_.size()) return false;
        if (ch == tok.c && At(pos_) == ']') break;
        elem.name += static_cast<char>(ch);
      }
      ++pos_;
      elem.type = tok.type;
      return true;
    }
    if (tok.type == bRange && !accept_hyphen && PeekBracket(pos_).type != bClose) return false;
    elem.type = bChar;
    elem.c = tok.c;
    return true;
  }

  // The byte an element stands for as an end of a range; -1 when it cannot
  // be one.
  static int RangeEnd(const Element& e) {
    if (e.type == bChar) return e.c;
    if (e.type == bColl && e.name.size() == 1) return static_cast<unsigned char>(e.name[0]);
    return -1;
  }

  bool AddElement(const Element& e, Set& s) const {
    switch (e.type) {
      case bChar: s[e.c] = true; return true;
      case bColl:
      case bEquiv:
        // The C locale has no multi-character collating elements and every
        // equivalence class is its one character.
        if (e.name.size() != 1) return false;
        s[static_cast<unsigned char>(e.name[0])] = true;
        return true;
      case bClass: return ClassSet(e.name, icase_, s);
      default: return false;
    }
  }

  Node Bracket() {
    Set s;
    bool non_match = false;
    BToken tok = PeekBracket(pos_);
    if (tok.type == bNonMatch) {
      non_match = true;
      pos_ += tok.len;
      tok = PeekBracket(pos_);
    }
    if (tok.type == bClose) tok.type = bChar;
    bool first = true;
    while (true) {
      Element start;
      if (!BracketElement(tok, first, start)) return Fail(Refusal::kSyntax);
      first = false;
      tok = PeekBracket(pos_);
      bool range = false;
      BToken tok2;
      if (start.type != bClass && start.type != bEquiv) {
        if (tok.type == bEnd) return Fail(Refusal::kSyntax);
        if (tok.type == bRange) {
          pos_ += tok.len;
          tok2 = PeekBracket(pos_);
          if (tok2.type == bEnd) return Fail(Refusal::kSyntax);
          if (tok2.type == bClose) {
            // A "-" before the closing "]" stands for itself.
            pos_ -= tok.len;
            tok.type = bChar;
          } else {
            range = true;
          }
        }
      }
      if (range) {
        Element end;
        if (!BracketElement(tok2, true, end)) return Fail(Refusal::kSyntax);
        tok = PeekBracket(pos_);
        const int from = RangeEnd(start), to = RangeEnd(end);
        if (from < 0 || to < 0 || from > to) return Fail(Refusal::kSyntax);
        for (int c = from; c <= to; ++c) s[c] = true;
      } else if (!AddElement(start, s)) {
        return Fail(Refusal::kSyntax);
      }
      if (tok.type == bEnd) return Fail(Refusal::kSyntax);
      if (tok.type == bClose) break;
    }
    pos_ += tok.len;
    if (non_match) s.flip();
    Node n = Leaf(Node::kSet);
    n.set = Widen(s);
    return n;
  }

  std::string_view raw_;
  bool icase_;
  std::size_t pos_ = 0;
  int groups_ = 0;
  unsigned completed_ = 0;  // groups 1 to 9 already closed
  Refusal refusal_ = Refusal::kNone;
};

// The number of elements once every interval is written out, saturating.
std::int64_t Expanded(const Node& n) {
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::int64_t total = 1;
  for (const Node& k : n.kids) total = std::min(kCap, total + Expanded(k));
  if (n.kind == Node::kRepeat) {
    const std::int64_t times = n.max < 0 ? std::max(n.min, 1) : n.max;
    total = std::min(kCap, total * times);
  }
  return total;
}

// The one byte a set stands for (either case of one letter when case is
// ignored); -1 when it is no single character.
int SingleChar(const Set& s, bool ignore_case) {
  if (s.count() == 1) {
    for (int c = 0; c < 256; ++c) {
      if (s[c]) return c;
    }
  }
  if (ignore_case && s.count() == 2) {
    for (int c = 'A'; c <= 'Z'; ++c) {
      if (s[c] && s[c + 'a' - 'A']) return c;
    }
  }
  return -1;
}

// Text that every match of n holds in a row (the longest run found).
std::string RequiredOf(const Node& n, bool ignore_case) {
  switch (n.kind) {
    case Node::kSet: {
      const int c = SingleChar(n.set, ignore_case);
      return c < 0 ? std::string() : std::string(1, static_cast<char>(c));
    }
    case Node::kGroup: return RequiredOf(n.kids[0], ignore_case);
    case Node::kRepeat: return n.min >= 1 ? RequiredOf(n.kids[0], ignore_case) : std::string();
    case Node::kCat: {
      std::string best, run;
      auto keep = [&](const std::string& s) {
        if (s.size() > best.size()) best = s;
      };
      for (const Node& k : n.kids) {
        const int c = k.kind == Node::kSet ? SingleChar(k.set, ignore_case) : -1;
        if (c >= 0) {
          run += static_cast<char>(c);
        } else if (k.kind == Node::kAssert || k.kind == Node::kEmpty) {
          // Takes no bytes: the run goes on across it.
        } else {
          keep(run);
          run.clear();
          keep(RequiredOf(k, ignore_case));
        }
      }
      keep(run);
      return best;
    }
    default: return std::string();
  }
}

bool PlainText(const Node& n, bool ignore_case) {
  if (n.kind == Node::kSet) return SingleChar(n.set, ignore_case) >= 0;
  if (n.kind != Node::kCat) return false;
  for (const Node& k : n.kids) {
    if (k.kind != Node::kSet || SingleChar(k.set, ignore_case) < 0) return false;
  }
  return true;
}

bool IsEmptyExpression(const Node& n) {
  if (n.kind == Node::kEmpty) return true;
  if (n.kind != Node::kCat && n.kind != Node::kGroup) return false;
  for (const Node& k : n.kids) {
    if (!IsEmptyExpression(k)) return false;
  }
  return true;
}

// The set of the one byte that n always consumes, when n is a byte set or a
// repetition of one that runs at least once; nothing otherwise.
const Set* OneByteSet(const Node& n) {
  if (n.kind == Node::kSet) return &n.set;
  if (n.kind == Node::kRepeat && n.min >= 1 && n.kids[0].kind == Node::kSet) return &n.kids[0].set;
  return nullptr;
}

// Writes n in RE2's syntax for Latin-1 text, matching with regard to case
// (the sets already say which bytes match). A group captures nothing: RE2
// only says whether there is a match. A back-reference becomes its group's
// expression (or nothing), so the translation then matches a superset.
// exact turns false where the translation is not exact.
class Translator {
 public:
  explicit Translator(const Node& root) { Collect(root); }

  std::string Write(const Node& n, bool& exact) {
    std::string out;
    Emit(n, out, exact);
    return out;
  }

 private:
  void Collect(const Node& n) {
    if (n.kind == Node::kGroup && n.index <= 9) groups_[n.index] = &n;
    for (const Node& k : n.kids) Collect(k);
  }

  static void Byte(int c, std::string& out) { out += Format("\\x{%s}", HexByte(c)); }
  static std::string HexByte(int c) {
    static const char kHex[] = "0123456789abcdef";
    return {kHex[(c >> 4) & 15], kHex[c & 15]};
  }
  // RE2 (as Debian ships it) loses a byte above 0x7f that it takes for a
  // literal when it factors alternatives over Latin-1 text; written as a
  // repetition once, such a set is never taken for one.
  static void EmitSet(const Set& s, std::string& out) {
    EmitSetOnly(s, out);
    if ((s >> 128).any()) out += "{1}";
  }
  static void EmitSetOnly(const Set& s, std::string& out) {
    if (s.none()) {
      out += "[^\\x00-\\x{ff}]";
      return;
    }
    if (s.count() == 1) {
      for (int c = 0; c < 256; ++c) {
        if (s[c]) Byte(c, out);
      }
      return;
    }
    out += '[';
    for (int c = 0; c < 256;) {
      if (!s[c]) {
        ++c;
        continue;
      }
      int to = c;
      while (to + 1 < 256 && s[to + 1]) ++to;
      Byte(c, out);
      if (to > c) {
        out += '-';
        Byte(to, out);
      }
      c = to + 1;
    }
    out += ']';
  }

  static bool WordOnly(const Set& s) { return (s & ~SetOf(IsWord)).none(); }
  static bool NonWordOnly(const Set& s) { return (s & SetOf(IsWord)).none(); }

  void Emit(const Node& n, std::string& out, bool& exact) {
    switch (n.kind) {
      case Node::kEmpty: break;
      case Node::kSet: EmitSet(n.set, out); break;
      case Node::kCat:
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          const Node& k = n.kids[i];
          if (k.kind == Node::kAssert && (k.assertion == '<' || k.assertion == '>') && !in_copy_) {
            EmitWordEdge(k.assertion, i + 1 < n.kids.size() ? &n.kids[i + 1] : nullptr, i > 0 ? &n.kids[i - 1] : nullptr,
                         out, exact);
          } else {
            Emit(k, out, exact);
          }
        }
        break;
      case Node::kAlt:
        out += "(?:";
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i) out += '|';
          Emit(n.kids[i], out, exact);
        }
        out += ')';
        break;
      case Node::kGroup:
        out += "(?:";
        Emit(n.kids[0], out, exact);
        out += ')';
        break;
      case Node::kRepeat:
        out += "(?:";
        Emit(n.kids[0], out, exact);
        out += ')';
        if (n.max < 0) {
          out += n.min == 0 ? "*" : n.min == 1 ? "+" : Format("{%d,}", n.min);
        } else if (n.min == 0 && n.max == 1) {
          out += '?';
        } else if (n.min == n.max) {
          out += Format("{%d}", n.min);
        } else {
          out += Format("{%d,%d}", n.min, n.max);
        }
        break;
      case Node::kBackref:
        exact = false;
        if (const Node* g = groups_[n.index]) {
          // The text its group matched; the group's assertions held where
          // the group stood, not here, so the copy leaves them out.
          out += "(?:";
          bool ignored = true;
          const bool was = in_copy_;
          in_copy_ = true;
          Emit(g->kids[0], out, ignored);
          in_copy_ = was;
          out += ")?";
        }
        break;
      case Node::kAssert:
        if (in_copy_) break;
        switch (n.assertion) {
          case '^': case '`': out += "\\A"; break;
          case '$': case '\'': out += "\\z"; break;
          case 'b': out += "\\b"; break;
          case 'B': out += "\\B"; break;
          default: exact = false; break;  // a lone word edge: left to the backtracking matcher
        }
        break;
    }
  }

  // A word start is a word boundary where the next byte is a word byte; RE2
  // says so exactly when the element after it always consumes a word byte
  // (a non-word byte: it never matches). The same for a word end and the
  // element before it.
  void EmitWordEdge(char edge, const Node* next, const Node* prev, std::string& out, bool& exact) {
    const Node* beside = edge == '<' ? next : prev;
    const Set* s = beside ? OneByteSet(*beside) : nullptr;
    if (s && WordOnly(*s)) {
      out += "\\b";
    } else if (s && NonWordOnly(*s)) {
      out += "[^\\x00-\\x{ff}]";
    } else {
      exact = false;
    }
  }

  const Node* groups_[10] = {};
  bool in_copy_ = false;  // writing a back-reference's copy of its group
};

}  // namespace

// A backtracking matcher over the expression's own tree, for what RE2 cannot
// decide: back-references (and word edges it cannot say). Its stack lives on
// the heap and every step is counted, so neither a long line nor an
// exponential expression can run away.
struct Expression::Program {
  enum Op { kSet, kSplit, kJmp, kSave, kAssert, kBackref, kMark, kProgress, kMatch };
  struct Inst {
    Op op;
    int x = 0, y = 0;
  };
  std::vector<Inst> code;
  std::vector<Set> sets;
  int marks = 0;
  bool icase = false;

  int Emit(Op op, int x = 0, int y = 0) {
    code.push_back({op, x, y});
    return static_cast<int>(code.size()) - 1;
  }

  void Compile(const Node& n) {
    switch (n.kind) {
      case Node::kEmpty: break;
      case Node::kSet:
        sets.push_back(n.set);
        Emit(kSet, static_cast<int>(sets.size()) - 1);
        break;
      case Node::kCat:
        for (const Node& k : n.kids) Compile(k);
        break;
      case Node::kAlt: {
        std::vector<int> ends;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i + 1 < n.kids.size()) {
            const int split = Emit(kSplit);
            code[split].x = split + 1;
            Compile(n.kids[i]);
            ends.push_back(Emit(kJmp));
            code[split].y = static_cast<int>(code.size());
          } else {
            Compile(n.kids[i]);
          }
        }
        for (const int e : ends) code[e].x = static_cast<int>(code.size());
        break;
      }
      case Node::kGroup:
        if (n.index <= 9) Emit(kSave, 2 * n.index);
        Compile(n.kids[0]);
        if (n.index <= 9) Emit(kSave, 2 * n.index + 1);
        break;
      case Node::kRepeat: {
        for (int i = 0; i < n.min; ++i) Compile(n.kids[0]);
        if (n.max < 0) {
          // An iteration that consumes nothing still counts (its groups
          // keep what they matched, as in the C library) but ends the loop.
          const int mark = marks++;
          const int split = Emit(kSplit);
          code[split].x = split + 1;
          Emit(kMark, mark);
          Compile(n.kids[0]);
          const int progress = Emit(kProgress, mark);
          Emit(kJmp, split);
          code[split].y = code[progress].y = static_cast<int>(code.size());
        } else {
          std::vector<int> splits;
          for (int i = n.min; i < n.max; ++i) {
            const int split = Emit(kSplit);
            code[split].x = split + 1;
            splits.push_back(split);
            Compile(n.kids[0]);
          }
          for (const int s : splits) code[s].y = static_cast<int>(code.size());
        }
        break;
      }
      case Node::kBackref: Emit(kBackref, n.index); break;
      case Node::kAssert: Emit(kAssert, n.assertion); break;
    }
  }

  static bool WordAt(std::string_view t, std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(t.size()) && IsWord(static_cast<unsigned char>(t[i]));
  }
  static bool Holds(char a, std::string_view t, std::int64_t p) {
    const bool before = WordAt(t, p - 1), after = WordAt(t, p);
    switch (a) {
      case '^': case '`': return p == 0;
      case '$': case '\'': return p == static_cast<std::int64_t>(t.size());
      case 'b': return before != after;
      case 'B': return before == after;
      case '<': return !before && after;
      case '>': return before && !after;
      default: return false;
    }
  }

  Outcome Run(std::string_view t, StepBudget& budget) const {
    // Registers: the ends of groups 1 to 9, then the loop marks; -1 unset.
    std::vector<std::int64_t> regs(20 + static_cast<std::size_t>(marks), -1);
    struct Frame {
      int pc;  // -1: restore register reg to value
      int reg;
      std::int64_t pos;
    };
    std::vector<Frame> stack;
    constexpr std::size_t kMaxStack = 1 << 22;
    const auto n = static_cast<std::int64_t>(t.size());
    for (std::int64_t start = 0; start <= n; ++start) {
      std::fill(regs.begin(), regs.end(), -1);
      stack.clear();
      stack.push_back({0, 0, start});
      while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.pc < 0) {
          regs[static_cast<std::size_t>(f.reg)] = f.pos;
          continue;
        }
        int pc = f.pc;
        std::int64_t pos = f.pos;
        bool alive = true;
        while (alive) {
          if (--budget.left < 0 || stack.size() > kMaxStack) return Outcome::kOverBudget;
          const Inst& in = code[static_cast<std::size_t>(pc)];
          switch (in.op) {
            case kMatch: return Outcome::kMatch;
            case kSet:
              if (pos < n && sets[static_cast<std::size_t>(in.x)][static_cast<unsigned char>(t[pos])]) {
                ++pos;
                ++pc;
              } else {
                alive = false;
              }
              break;
            case kSplit:
              stack.push_back({in.y, 0, pos});
              pc = in.x;
              break;
            case kJmp: pc = in.x; break;
            case kSave:
            case kMark: {
              const std::size_t r = in.op == kSave ? static_cast<std::size_t>(in.x) : 20 + static_cast<std::size_t>(in.x);
              stack.push_back({-1, static_cast<int>(r), regs[r]});
              regs[r] = pos;
              ++pc;
              break;
            }
            case kProgress:
              pc = regs[20 + static_cast<std::size_t>(in.x)] == pos ? in.y : pc + 1;
              break;
            case kAssert:
              if (Holds(static_cast<char>(in.x), t, pos)) {
                ++pc;
              } else {
                alive = false;
              }
              break;
            case kBackref: {
              const std::int64_t from = regs[2 * static_cast<std::size_t>(in.x)];
              const std::int64_t to = regs[2 * static_cast<std::size_t>(in.x) + 1];
              if (from < 0 || to < from) {
                alive = false;
                break;
              }
              const std::int64_t len = to - from;
              if (pos + len > n) {
                alive = false;
                break;
              }
              budget.left -= len;
              bool same = true;
              for (std::int64_t i = 0; i < len && same; ++i) {
                const auto a = static_cast<unsigned char>(t[from + i]), b = static_cast<unsigned char>(t[pos + i]);
                same = icase ? Upper(a) == Upper(b) : a == b;
              }
              if (same) {
                pos += len;
                ++pc;
              } else {
                alive = false;
              }
              break;
            }
          }
        }
      }
    }
    return Outcome::kNoMatch;
  }
};

struct Expression::Engine {
  explicit Engine(const std::string& pattern, const RE2::Options& options) : re(pattern, options) {}
  RE2 re;
};

Expression::Expression() = default;
Expression::~Expression() = default;

std::pair<std::unique_ptr<Expression>, Error> Expression::Compile(std::string_view pattern, bool ignore_case) {
  if (pattern.size() > kMaxLength) {
    return {nullptr, Errorf("it is %d bytes long, more than the %d allowed", pattern.size(), kMaxLength)};
  }
  if (pattern.find('\0') != std::string_view::npos) return {nullptr, Error::Fail("it holds a NUL byte")};
  Node root;
  const Refusal refusal = Parser(pattern, ignore_case).Parse(root);
  if (refusal == Refusal::kNesting) {
    return {nullptr, Errorf("its groups are nested more than %d deep", kMaxNesting)};
  }
  if (refusal == Refusal::kNone && Expanded(root) > kMaxExpanded) {
    return {nullptr, Errorf("its repetitions make it longer than %d elements", kMaxExpanded)};
  }
  // Within the limits the C library compiles it in bounded time and space;
  // it has the last word on what is valid, in its own words.
  {
    regex_t re{};
    const std::string text(pattern);
    const int rc = ::regcomp(&re, text.c_str(), REG_NOSUB | (ignore_case ? REG_ICASE : 0));
    if (rc != 0) {
      char reason[256];
      ::regerror(rc, &re, reason, sizeof reason);
      return {nullptr, Error::Fail(reason)};
    }
    ::regfree(&re);
  }
  if (refusal != Refusal::kNone) return {nullptr, Error::Fail("it uses a construct that cannot be matched safely")};

  auto expr = std::unique_ptr<Expression>(new Expression());
  expr->everything_ = IsEmptyExpression(root);
  expr->required_ = RequiredOf(root, ignore_case);
  expr->whole_ = !expr->required_.empty() && PlainText(root, ignore_case);
  bool exact = true;
  expr->translation_ = Translator(root).Write(root, exact);
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_never_capture(true);
  options.set_max_mem(64 << 20);
  auto engine = std::make_unique<Engine>(expr->translation_, options);
  if (engine->re.ok()) expr->re2_ = std::move(engine);
  if (!exact || !expr->re2_) {
    // Programs stay small: kMaxExpanded bounds the written-out elements.
    expr->backtrack_ = std::make_unique<Program>();
    expr->backtrack_->icase = ignore_case;
    expr->backtrack_->Compile(root);
    expr->backtrack_->Emit(Program::kMatch);
  }
  return {std::move(expr), Error()};
}

Outcome Expression::Match(std::string_view text, StepBudget& budget) const {
  if (everything_) return Outcome::kMatch;
  if (re2_ && !re2_->re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) return Outcome::kNoMatch;
  if (!backtrack_) return Outcome::kMatch;
  return backtrack_->Run(text, budget);
}

}  // namespace skarvel::bre
