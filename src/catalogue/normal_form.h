#pragma once
// The form in which option names are compared: Unicode lower case, keeping only letters and
// numbers. "RTS/RPG" becomes "rtsrpg", "20%" becomes "20". Independent of the process locale.

#include <string>
#include <string_view>

namespace bipanel {

// Bytes that are not valid UTF-8 are dropped like punctuation.
std::string normalForm(std::string_view text);

}  // namespace bipanel
