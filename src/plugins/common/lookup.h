// The lookup of one resource by its id, as the plugins read a listing call's
// answer: an empty list is absence, one item is the resource, and more than
// one is a failure that is logged where the lookup stands. Thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_or.h"
#include "core/format.h"
#include "logging/logger.h"

namespace skarvel {

// A listing by id that named more than one resource: "query <what> id=<id>
// info find more than 1", logged at the caller's place.
inline Error MoreThanOneFound(std::string_view what, std::string_view id,
                              SourceLocation where = SourceLocation::current()) {
  return LoggedError(Errorf("query %s id=%s info find more than 1", what, id), where);
}

// The one item of the listing (moved out), none for an empty one, or
// MoreThanOneFound.
template <class T>
ErrorOr<std::optional<T>> OneFound(std::vector<T>& items, std::string_view what, std::string_view id,
                                   SourceLocation where = SourceLocation::current()) {
  if (items.empty()) return std::optional<T>();
  if (items.size() > 1) return MoreThanOneFound(what, id, where);
  return std::optional<T>(std::move(items.front()));
}

}  // namespace skarvel
