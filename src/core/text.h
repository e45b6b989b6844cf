// Small text helpers shared across the service: splitting, ASCII case folding
// and UTF-8 validity. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel {

// The pieces of text between every sep; an empty text gives one empty piece.
// The pieces view into text.
std::vector<std::string_view> SplitText(std::string_view text, char sep);

// Equal when compared without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

// s with its ASCII capitals in lower case; other bytes unchanged.
std::string ToLowerAscii(std::string_view s);

// Position of the first occurrence of needle in text compared without regard
// to ASCII case, or npos.
size_t FindFold(std::string_view text, std::string_view needle);

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are not one (overlong forms and surrogates included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

bool IsValidUtf8(std::string_view s);

// s with every invalid UTF-8 byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// Appends the UTF-8 form of the code point cp (at most 0x10FFFF).
void AppendUtf8(std::string& out, unsigned cp);

// The value of a hexadecimal digit of either case; -1 for any other byte.
int HexValue(char c);

// The character a JSON short escape stands for, by the letter after its
// backslash ('n' a line feed, '/' itself, ...); 0 for a letter that starts
// no short escape.
char JsonShortEscaped(char letter);

}  // namespace skarvel
