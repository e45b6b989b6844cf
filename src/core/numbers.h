// Whole-number parsing with one set of accept/reject rules for the whole
// service: an optional sign, then digits of the base; no blanks, no trailing
// text. Base 0 reads the prefixes 0x, 0o, 0b (and a leading 0 as octal) and
// allows "_" between digits. A value out of range gives the nearest limit
// together with an error; any other failure gives an error without a value.
// Error texts name the text parsed and the reason. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error_or.h"

namespace skarvel {

// bits: 8, 16, 32 or 64 (0 means 64).
ErrorOr<std::int64_t> ParseInt(std::string_view s, int base = 10, int bits = 64);
ErrorOr<std::uint64_t> ParseUint(std::string_view s, int base = 10, int bits = 64);

// Decimal with optional sign, the range of a 64-bit signed number.
inline ErrorOr<std::int64_t> Atoi(std::string_view s) { return ParseInt(s, 10, 64); }

// A plain decimal number of 0 or more, as the service's numeric settings are
// written: digits with at most one ".", nothing else (no sign, no exponent,
// no blanks); finite. Nothing when the text is not one.
std::optional<double> ParsePlainDecimal(std::string_view s);

}  // namespace skarvel
