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
// Reading matches each JSON key to a field exactly first, then without regard
// to (ASCII) case; keys that match no field are ignored; JSON null leaves a
// field as it is (a list or an optional is cleared); a value of the wrong JSON
// type fails the whole read. Writing keeps declaration order, writes an
// embedded record's fields inline, and leaves out fields marked kOmitEmpty when
// they are empty (an unset optional, an empty text or list, 0, false).
//
// The log-safe form masks the values of the keys "api_secret", "password",
// "seed", "secret_key" and "secretkey" (compared without regard to case) and
// the SecretKey pair inside "provider_params", so no record can be logged with
// its secrets by mistake. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "json/writer.h"

namespace skarvel::json {

using Json = nlohmann::ordered_json;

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

// Any JSON document, kept as its text. Empty text stands for null.
struct RawJson {
  std::string text;
};

// The text written in place of a secret in the log-safe form.
inline constexpr std::string_view kMask = "******";

bool IsSecretKey(std::string_view key);
bool EqualFold(std::string_view a, std::string_view b);
// The provider-parameters text with the value of its SecretKey pair masked.
std::string MaskProviderParams(std::string_view text);
// One "key=value" part with its value masked when its key is SecretKey.
std::string MaskProviderParamPart(std::string_view part);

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

const char* JsonTypeName(const Json& j);
Error TypeError(const Json& j, std::string_view key, std::string_view want);

template <class T>
Error BindValue(const Json& j, T& out, std::string_view key);

template <Record R>
Error BindRecord(const Json& j, R& r, std::string_view key) {
  if (j.is_null()) return {};
  if (!j.is_object()) return TypeError(j, key, "object");
  for (const auto& [k, v] : j.items()) {
    bool matched = false;
    Error err;
    VisitFields(r, [&](std::string_view fkey, auto& member, unsigned) {
      if (!matched && fkey == k) {
        matched = true;
        err = BindValue(v, member, fkey);
      }
    });
    if (!matched) {
      VisitFields(r, [&](std::string_view fkey, auto& member, unsigned) {
        if (!matched && EqualFold(fkey, k)) {
          matched = true;
          err = BindValue(v, member, fkey);
        }
      });
    }
    if (err) return err;
  }
  return {};
}

template <class T>
Error BindValue(const Json& j, T& out, std::string_view key) {
  if constexpr (Record<T>) {
    return BindRecord(j, out, key);
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    if (Error err = BindValue(j, v, key)) return err;
    out = std::move(v);
    return {};
  } else {
    if (j.is_null()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return {};
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return TypeError(j, key, "string");
      out = j.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return TypeError(j, key, "bool");
      out = j.template get<bool>();
    } else if constexpr (kIsInteger<T>) {
      if (j.is_number_unsigned()) {
        const auto v = j.template get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return TypeError(j, key, "integer in range");
        }
        out = static_cast<T>(v);
      } else if (j.is_number_integer()) {
        const auto v = j.template get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
          if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
              v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return TypeError(j, key, "integer in range");
          }
        } else {
          if (v < 0) return TypeError(j, key, "unsigned integer");
        }
        out = static_cast<T>(v);
      } else {
        return TypeError(j, key, "integer");
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return TypeError(j, key, "number");
      out = j.template get<T>();
    } else if constexpr (std::is_same_v<T, RawJson>) {
      out.text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if constexpr (IsVector<T>::value) {
      if (!j.is_array()) return TypeError(j, key, "array");
      T list;
      list.reserve(j.size());
      for (const auto& item : j) {
        typename T::value_type v{};
        if (Error err = BindValue(item, v, key)) return err;
        list.push_back(std::move(v));
      }
      out = std::move(list);
    } else if constexpr (IsMap<T>::value) {
      if (!j.is_object()) return TypeError(j, key, "object");
      for (const auto& [k, item] : j.items()) {
        typename T::mapped_type v{};
        if (Error err = BindValue(item, v, key)) return err;
        out[k] = std::move(v);
      }
    } else {
      static_assert(sizeof(T) == 0, "unsupported field type");
    }
    return {};
  }
}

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
    if (w.mask_secrets() && IsSecretKey(key) && !IsEmpty(member)) {
      w.String(kMask);
      return;
    }
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<M, std::string>) {
      if (w.mask_secrets() && EqualFold(key, "provider_params")) {
        w.String(MaskProviderParams(member));
        return;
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
      WriteValue(w, item);
    }
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
}

// Parses text as exactly one JSON document. The error text names the position
// and kind of the fault, never the text itself.
Error Parse(std::string_view text, Json& out);

}  // namespace detail

// Parses text as exactly one JSON document; the error names the position and
// kind of a fault, never the text.
inline Error Parse(std::string_view text, Json& out) { return detail::Parse(text, out); }

// Reads one JSON document from text into target.
template <class T>
Error Decode(std::string_view text, T& target) {
  Json j;
  if (Error err = detail::Parse(text, j)) return err;
  return detail::BindValue(j, target, "");
}

// Reads an already parsed document into target.
template <class T>
Error Bind(const Json& j, T& target) {
  return detail::BindValue(j, target, "");
}

// Compact JSON text of v.
template <class T>
std::string Encode(const T& v) {
  Writer w;
  detail::WriteValue(w, v);
  return w.Take();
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
