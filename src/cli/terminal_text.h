#pragma once
// Text the program echoes back to a terminal, made harmless there: what the user typed or the
// environment holds may carry escape sequences that would retitle, clear or reprogram it.

#include <string>
#include <string_view>

namespace bipanel {

// `text` with every byte that is not valid UTF-8 and every control character shown as an
// escape: `\x1b` for a byte or an ASCII control, `\u0085` or `\U000e0001` for other code points
// that do not print (controls, format characters such as direction overrides, line and paragraph
// separators, unassigned ones). Printable text, non-ASCII included, is kept as it is.
std::string terminalSafe(std::string_view text);

}  // namespace bipanel
