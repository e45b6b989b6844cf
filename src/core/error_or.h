// ErrorOr<T>: the result of an operation that can fail, as one value: either
// a T, or an Error (whose presence is kept apart from its text, so a failure
// with an empty text is still a failure). A few operations also hand back the
// best value they reached together with their error (a number out of range
// gives the nearest limit); has_value() tells whether a value is there.
//
// Lookups return ErrorOr<std::optional<T>>: a value (found), std::nullopt
// (absent, not an error), or an error (the lookup failed).
//
//   ErrorOr<std::int64_t> n = Atoi(text);
//   if (!n.ok()) return n.error();
//   use(*n);
//
// Values are immutable once made and may be copied between threads freely.
#pragma once

#include <optional>
#include <utility>

#include "core/error.h"

namespace skarvel {

template <class T>
class [[nodiscard]] ErrorOr {
 public:
  // Success with a value.
  ErrorOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A failure. An Error that is no failure still makes one (with its empty
  // text): an ErrorOr without a value is never a success.
  ErrorOr(Error error) : error_(error ? std::move(error) : Error::Fail("")) {}  // NOLINT: implicit by design
  // A failure that still carries the value reached.
  ErrorOr(T value, Error error) : value_(std::move(value)), error_(std::move(error)) {}

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  bool has_value() const { return value_.has_value(); }

  // The value. Asking a failure without a value for one is a fault of the
  // caller: it throws std::bad_optional_access (which the HTTP front answers
  // as a failed request) rather than read what is not there.
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_.value()); }
  T& operator*() & { return value_.value(); }
  const T& operator*() const& { return value_.value(); }
  T&& operator*() && { return std::move(value_.value()); }
  T* operator->() { return &value_.value(); }
  const T* operator->() const { return &value_.value(); }

  // The value when there is one, else fallback.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace skarvel
