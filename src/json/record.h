// The record binder: one field list per record drives reading a record from
// JSON, writing it to JSON, and writing its log-safe form.
//
// A record is a struct with a static Fields() that lists its members:
//
//   struct VpcOutput {
//     CallBackParameter callback;
//     Result result;
//     std::string request_id, guid, id;
//     static constexpr auto Fields() {
//       return std::tuple{json::Embed(&VpcOutput::callback), json::Embed(&VpcOutput::result),
//                         json::Field("request_id", &VpcOutput::request_id), ...};
//     }
//   };
//
// Reading goes once through the text (json/reader.h), binding each value as
// it comes: in document order, each key goes to the field it matches exactly,
// else to the first field it matches without regard to (ASCII) case, so of
// several keys for one field the last in the document wins; keys that match
// no field are skipped unread, whatever they hold; JSON null leaves a field as
// it is (a list or an optional is cleared); a value of the wrong JSON type
// fails the whole read, though a syntax fault anywhere in the text is the
// error reported first. Writing keeps declaration order, writes an embedded
// record's fields inline, and leaves out fields marked kOmitEmpty when they
// are empty (an unset optional, an empty text or list, 0, false).
//
// The log-safe form shows values by the rules of core/secrets.h: secrets
// masked, provider-parameters texts with their SecretKey masked, so no record
// can be logged with its secrets by mistake. All functions are pure and
// thread-safe.
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/secrets.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace skarvel::json {

using skarvel::EqualFold;

enum FieldOptions : unsigned {
  kAlways = 0,     // always written
  kOmitEmpty = 1,  // left out when empty
};

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  unsigned options;
};

template <class R, class M>
struct EmbedDef {
  M R::*member;
};

// A member written under `key`; by default left out when empty.
template <class R, class M>
constexpr FieldDef<R, M> Field(std::string_view key, M R::*member, unsigned options = kOmitEmpty) {
  return {key, member, options};
}

// A member record whose fields are read and written as if they were the
// enclosing record's own.
template <class R, class M>
constexpr EmbedDef<R, M> Embed(M R::*member) {
  return {member};
}

template <class T>
concept Record = requires { std::remove_cvref_t<T>::Fields(); };

// Any JSON value, kept as its compact text in the service's own encoding.
// Empty text stands for null.
struct RawJson {
  std::string text;
};

// A parsed document (see Parse).
using Json = RawJson;

// One key of a record as a caller sees it (KeysOf): the key, the kind of JSON
// value it takes ("text", "integer", "number", "true/false", "any JSON",
// "object"; a list is "[kind]", a text-keyed object "{text: kind}"), and for
// an object, or a list of objects, its own keys. record tells record types
// apart, so that the same record met twice can be named rather than spelled
// out again.
struct KeyInfo {
  std::string key;
  std::string kind;
  std::vector<KeyInfo> members;
  const void* record = nullptr;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Calls f(key, member, options) for every field of r, embedded ones inline, in
// declaration order. R may be const.
template <class R, class F>
void VisitFields(R& r, F&& f) {
  using Plain = std::remove_cv_t<R>;
  std::apply(
      [&](const auto&... defs) {
        (
            [&](const auto& def) {
              if constexpr (requires { def.key; }) {
                f(def.key, r.*(def.member), def.options);
              } else {
                VisitFields(r.*(def.member), f);
              }
            }(defs),
            ...);
      },
      Plain::Fields());
}

Error TypeError(Reader::Kind kind, std::string_view key, std::string_view want);

// A read in progress: the text and the first value that did not fit its
// field. Binding goes on after a misfit so that a later syntax fault still
// wins.
struct ReadState {
  Reader reader;
  Error misfit;

  explicit ReadState(std::string_view text) : reader(text) {}
  // Records a misfit of the next value and skips it.
  void Misfit(std::string_view key, std::string_view want) {
    const Reader::Kind kind = reader.Peek();
    if (!misfit && kind != Reader::Kind::kNone) misfit = TypeError(kind, key, want);
    reader.Skip();
  }
};

template <class T>
void BindValue(ReadState& st, T& out, std::string_view key);

template <Record R>
void BindRecord(ReadState& st, R& r, std::string_view key) {
  Reader& rd = st.reader;
  const Reader::Kind kind = rd.Peek();
  if (kind == Reader::Kind::kNull) return rd.ReadNull();
  if (kind != Reader::Kind::kObject) return st.Misfit(key, "object");
  rd.BeginObject();
  std::string k;
  while (rd.NextKey(k)) {
    bool matched = false;
    VisitFields(r, [&](std::string_view fkey, auto& member, unsigned) {
      if (!matched && fkey == k) {
        matched = true;
        BindValue(st, member, fkey);
      }
    });
    if (!matched) {
      VisitFields(r, [&](std::string_view fkey, auto& member, unsigned) {
        if (!matched && EqualFold(fkey, k)) {
          matched = true;
          BindValue(st, member, fkey);
        }
      });
    }
    if (!matched) rd.Skip();
  }
}

// A number's text into an integer or floating-point field.
template <class T>
void BindNumber(ReadState& st, T& out, std::string_view key) {
  if (st.reader.Peek() != Reader::Kind::kNumber) {
    return st.Misfit(key, kIsInteger<T> ? "integer" : "number");
  }
  const std::string_view text = st.reader.ReadNumber();
  if (st.reader.failed()) return;
  if constexpr (kIsInteger<T>) {
    const std::string_view want = text.find_first_of(".eE") != std::string_view::npos ? "integer"
                                  : std::is_unsigned_v<T> && text.front() == '-' ? "unsigned integer"
                                                                                 : "integer in range";
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
      if (!st.misfit) st.misfit = TypeError(Reader::Kind::kNumber, key, want);
      return;
    }
    out = v;
  } else {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
      if (!st.misfit) st.misfit = TypeError(Reader::Kind::kNumber, key, "number in range");
      return;
    }
    out = v;
  }
}

template <class T>
void BindValue(ReadState& st, T& out, std::string_view key) {
  Reader& rd = st.reader;
  if constexpr (Record<T>) {
    BindRecord(st, out, key);
  } else if constexpr (IsOptional<T>::value) {
    if (rd.Peek() == Reader::Kind::kNull) {
      rd.ReadNull();
      out.reset();
      return;
    }
    typename T::value_type v{};
    BindValue(st, v, key);
    out = std::move(v);
  } else {
    const Reader::Kind kind = rd.Peek();
    if (kind == Reader::Kind::kNone) return;
    if (kind == Reader::Kind::kNull) {
      rd.ReadNull();
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (kind != Reader::Kind::kString) return st.Misfit(key, "string");
      rd.ReadString(out);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (kind != Reader::Kind::kBool) return st.Misfit(key, "bool");
      out = rd.ReadBool();
    } else if constexpr (kIsInteger<T> || std::is_floating_point_v<T>) {
      BindNumber(st, out, key);
    } else if constexpr (std::is_same_v<T, RawJson>) {
      Writer w;
      rd.Capture(w);
      out.text = w.Take();
    } else if constexpr (IsVector<T>::value) {
      if (kind != Reader::Kind::kArray) return st.Misfit(key, "array");
      T list;
      rd.BeginArray();
      while (rd.NextItem()) {
        typename T::value_type v{};
        BindValue(st, v, key);
        list.push_back(std::move(v));
      }
      out = std::move(list);
    } else if constexpr (IsMap<T>::value) {
      if (kind != Reader::Kind::kObject) return st.Misfit(key, "object");
      rd.BeginObject();
      std::string k;
      while (rd.NextKey(k)) {
        typename T::mapped_type v{};
        BindValue(st, v, key);
        out[k] = std::move(v);
      }
    } else {
      static_assert(sizeof(T) == 0, "unsupported field type");
    }
  }
}

// Reads text into target; the outcome of the whole read.
template <class T>
Error DecodeText(std::string_view text, T& target) {
  ReadState st(text);
  BindValue(st, target, "");
  st.reader.Finish();
  if (st.reader.failed()) return st.reader.error();
  return st.misfit;
}

// The text of a string value as the log-safe form shows it under key.
std::string SafeText(std::string_view key, const std::string& value);

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (Record<T>) {
    return false;
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return v.text.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return v.empty();
  }
}

template <class T>
void WriteValue(Writer& w, const T& v);

template <Record R>
void WriteRecord(Writer& w, const R& r) {
  w.BeginObject();
  VisitFields(r, [&](std::string_view key, const auto& member, unsigned options) {
    if ((options & kOmitEmpty) && IsEmpty(member)) return;
    w.Key(key);
    if (w.mask_secrets()) {
      const SecretRule rule = SecretRuleOf(key);
      if (rule == SecretRule::kMasked && !IsEmpty(member)) return w.String(kMask);
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (std::is_same_v<M, std::string>) {
        if (rule == SecretRule::kProviderParams) return w.String(MaskProviderParams(member));
      } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (rule == SecretRule::kProviderParams && member) return w.String(MaskProviderParams(*member));
      }
    }
    WriteValue(w, member);
  });
  w.EndObject();
}

template <class T>
void WriteValue(Writer& w, const T& v) {
  if constexpr (Record<T>) {
    WriteRecord(w, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (kIsInteger<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (kIsInteger<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (v.text.empty()) {
      w.Null();
    } else {
      w.Raw(v.text);
    }
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& item : v) WriteValue(w, item);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, item] : v) {
      w.Key(k);
      if constexpr (std::is_same_v<typename T::mapped_type, std::string>) {
        if (w.mask_secrets()) {
          w.String(SafeText(k, item));
          continue;
        }
      }
      WriteValue(w, item);
    }
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
}

// Appends the non-empty texts of v that sit under a secret key (or inside
// one: a list of passwords, a record under "LoginSettings" keeps its own keys).
template <class T>
void CollectSecretTexts(const T& v, bool secret, std::vector<std::string>& out) {
  if constexpr (Record<T>) {
    VisitFields(v, [&](std::string_view key, const auto& member, unsigned) {
      CollectSecretTexts(member, secret || SecretRuleOf(key) == SecretRule::kMasked, out);
    });
  } else if constexpr (IsOptional<T>::value) {
    if (v) CollectSecretTexts(*v, secret, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (secret && !v.empty()) out.push_back(v);
  } else if constexpr (IsVector<T>::value) {
    for (const auto& item : v) CollectSecretTexts(item, secret, out);
  } else if constexpr (IsMap<T>::value) {
    for (const auto& entry : v) {
      CollectSecretTexts(entry.second, secret || SecretRuleOf(entry.first) == SecretRule::kMasked, out);
    }
  }
}

// The type of the member that a pointer to member names.
template <class P>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using type = std::remove_cv_t<M>;
};

// Type-level walk of the fields, for KeysOf: no record is made.
template <class T>
void DescribeValue(std::string& kind, std::vector<KeyInfo>& members, const void*& record);

}  // namespace detail

// The keys of a record in declaration order, embedded records inline: what
// the binder reads and writes. For the callers' reference of the actions.
template <Record R>
std::vector<KeyInfo> KeysOf() {
  std::vector<KeyInfo> keys;
  std::apply(
      [&](const auto&... defs) {
        (
            [&](const auto& def) {
              using Def = std::remove_cvref_t<decltype(def)>;
              if constexpr (requires { def.key; }) {
                using M = typename detail::MemberOf<decltype(Def::member)>::type;
                KeyInfo info;
                info.key = def.key;
                detail::DescribeValue<M>(info.kind, info.members, info.record);
                keys.push_back(std::move(info));
              } else {
                using M = typename detail::MemberOf<decltype(Def::member)>::type;
                for (KeyInfo& inner : KeysOf<M>()) keys.push_back(std::move(inner));
              }
            }(defs),
            ...);
      },
      R::Fields());
  return keys;
}

namespace detail {

// The address of one variable per record type: its identity in KeyInfo.
template <class T>
inline constexpr char kRecordTag = 0;

template <class T>
void DescribeValue(std::string& kind, std::vector<KeyInfo>& members, const void*& record) {
  if constexpr (Record<T>) {
    kind = "object";
    members = KeysOf<T>();
    record = &kRecordTag<T>;
  } else if constexpr (IsOptional<T>::value) {
    DescribeValue<typename T::value_type>(kind, members, record);
  } else if constexpr (std::is_same_v<T, std::string>) {
    kind = "text";
  } else if constexpr (std::is_same_v<T, bool>) {
    kind = "true/false";
  } else if constexpr (kIsInteger<T>) {
    kind = "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    kind = "number";
  } else if constexpr (std::is_same_v<T, RawJson>) {
    kind = "any JSON";
  } else if constexpr (IsVector<T>::value) {
    DescribeValue<typename T::value_type>(kind, members, record);
    kind = "[" + kind + "]";
  } else if constexpr (IsMap<T>::value) {
    DescribeValue<typename T::mapped_type>(kind, members, record);
    kind = "{text: " + kind + "}";
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
}

}  // namespace detail

// Parses text as exactly one JSON document into out, in its compact form; the
// error names the position and kind of a fault, never the text.
Error Parse(std::string_view text, Json& out);

// Reads one JSON document from text into target.
template <class T>
Error Decode(std::string_view text, T& target) {
  // Invalid UTF-8 inside strings reads as U+FFFD rather than failing the
  // whole document.
  if (!IsValidUtf8(text)) return detail::DecodeText(ToValidUtf8(text), target);
  return detail::DecodeText(text, target);
}

// Reads an already parsed document into target; an empty one is null.
template <class T>
Error Bind(const Json& j, T& target) {
  if (j.text.empty()) return {};
  return detail::DecodeText(j.text, target);
}

// Compact JSON text of v.
template <class T>
std::string Encode(const T& v) {
  Writer w;
  detail::WriteValue(w, v);
  return w.Take();
}

// The secret texts v holds: every non-empty text under a key that the log-safe
// form masks, at any depth. What a text from outside that may quote v (a
// cloud's error message echoing a request) must not show.
template <class T>
std::vector<std::string> SecretTexts(const T& v) {
  std::vector<std::string> out;
  detail::CollectSecretTexts(v, false, out);
  return out;
}

// JSON text of v with every secret masked; the form in which documents and
// records are written to the log.
template <class T>
std::string LogSafe(const T& v) {
  Writer w(/*mask_secrets=*/true);
  detail::WriteValue(w, v);
  return w.Take();
}

}  // namespace skarvel::json

namespace skarvel {

// Records print in their log-safe form wherever a message names one.
template <json::Record R>
struct FmtText<R> {
  static std::string Text(const R& r) { return json::LogSafe(r); }
};

}  // namespace skarvel
