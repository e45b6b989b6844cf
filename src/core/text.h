// Small text helpers shared across the service. Pure functions.
#pragma once

#include <string_view>
#include <vector>

namespace skarvel {

// The pieces of text between every sep; an empty text gives one empty piece.
// The pieces view into text.
std::vector<std::string_view> SplitText(std::string_view text, char sep);

}  // namespace skarvel
