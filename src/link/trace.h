#pragma once
// Diagnosis of the search for the monitor: the link and the display side describe each step
// (a connector, a bus opened or passed over, an EDID, a DDC/CI probe, the choice) as one line
// handed to a Trace. The front end decides where lines go; an empty Trace means nobody asked,
// and then nothing is described.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace bipanel {

// Takes one line, without a line feed. Lines may carry text from outside (EDID strings), which
// the sink makes safe for where it writes them.
using Trace = std::function<void(std::string_view line)>;

// The bytes as two-digit lower-case hex numbers separated by spaces: "6e 51 82".
std::string hexBytes(std::span<const uint8_t> bytes);

}  // namespace bipanel
