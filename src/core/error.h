// Error: the outcome of an operation that can fail, carried as a value beside
// its result. Presence is kept apart from the text, so a failure whose text is
// empty is still a failure. Nothing in the service throws across a plugin
// boundary; every fallible step returns one of these.
// Values are immutable once made and may be copied between threads freely.
#pragma once

#include <string>
#include <utility>

namespace skarvel {

class Error {
 public:
  // No error.
  Error() = default;

  // A failure with the given text (which may be empty).
  static Error Fail(std::string text) { return Error(std::move(text)); }

  // True when this is a failure.
  explicit operator bool() const { return failed_; }
  bool failed() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  bool failed_ = false;
  std::string text_;
};

}  // namespace skarvel
