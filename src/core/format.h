// The message formatter. Every message and log text of the service is written
// with the placeholders the service's documents use:
//   %s   a text unchanged          %d   an integer in decimal
//   %v   a value in plain form: a text unchanged, a number in decimal, an
//        error as its text, a list as its items separated by single blanks
//        inside square brackets, a value with a FmtText<T> by that text (so a
//        record of the JSON binder prints as its log-safe JSON form)
//   %+v, %++v  the same, with field names (records already carry their keys)
//   %q, %#v    a text in double quotes with backslash escapes
//   %%   a percent sign
// Width and the "-" flag are honoured ("%6d"). A missing argument prints
// "%!v(MISSING)". Records are always printed with their secrets masked.
// Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace skarvel {

// One argument of a message, reduced to the forms the formatter knows.
struct FmtValue {
  enum class Kind { kText, kInt, kUint, kFloat, kBool, kList };
  Kind kind = Kind::kText;
  std::string text;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::vector<FmtValue> items;
};

inline FmtValue MakeFmt(FmtValue::Kind kind) {
  FmtValue v;
  v.kind = kind;
  return v;
}

inline FmtValue ToFmt(std::string_view s) {
  FmtValue v;
  v.text = std::string(s);
  return v;
}
inline FmtValue ToFmt(const std::string& s) { return ToFmt(std::string_view(s)); }
inline FmtValue ToFmt(const char* s) { return ToFmt(std::string_view(s ? s : "")); }
inline FmtValue ToFmt(const Error& e) { return ToFmt(std::string_view(e ? e.text() : "<nil>")); }
inline FmtValue ToFmt(bool b) {
  FmtValue v = MakeFmt(FmtValue::Kind::kBool);
  v.b = b;
  return v;
}
inline FmtValue ToFmt(const FmtValue& v) { return v; }

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
FmtValue ToFmt(T n) {
  FmtValue v = MakeFmt(FmtValue::Kind::kInt);
  v.i = static_cast<std::int64_t>(n);
  return v;
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
FmtValue ToFmt(T n) {
  FmtValue v = MakeFmt(FmtValue::Kind::kUint);
  v.u = static_cast<std::uint64_t>(n);
  return v;
}

template <class T>
  requires std::is_floating_point_v<T>
FmtValue ToFmt(T n) {
  FmtValue v = MakeFmt(FmtValue::Kind::kFloat);
  v.f = static_cast<double>(n);
  return v;
}

// How a type of a higher layer prints: a specialisation with
// `static std::string Text(const T&)`. The JSON binder gives one to every
// record, so a record never prints with its secrets.
template <class T>
struct FmtText;

template <class T>
concept HasFmtText = requires(const T& v) {
  { FmtText<T>::Text(v) } -> std::convertible_to<std::string>;
};

template <HasFmtText T>
FmtValue ToFmt(const T& v) {
  return ToFmt(FmtText<T>::Text(v));
}

template <class T>
FmtValue ToFmt(const std::vector<T>& list) {
  FmtValue v = MakeFmt(FmtValue::Kind::kList);
  v.items.reserve(list.size());
  for (const auto& item : list) v.items.push_back(ToFmt(item));
  return v;
}

template <class T>
FmtValue ToFmt(const std::optional<T>& v) {
  return v ? ToFmt(*v) : ToFmt("<nil>");
}

std::string FormatValues(std::string_view format, std::span<const FmtValue> args);

// Go-style quoting of a text: double quotes, backslash escapes for quotes,
// backslashes and control characters, \x escapes for invalid UTF-8.
std::string Quote(std::string_view s);
// Quote(s) appended to out.
void AppendQuoted(std::string& out, std::string_view s);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatValues(format, {});
  } else {
    const FmtValue values[] = {ToFmt(args)...};
    return FormatValues(format, values);
  }
}

// A time limit as messages name it: "30 seconds", or "1500 milliseconds"
// when it is not a whole number of seconds.
std::string DescribeDuration(std::chrono::milliseconds t);

// A failure whose text is the formatted message.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return Error::Fail(Format(format, args...));
}

}  // namespace skarvel
