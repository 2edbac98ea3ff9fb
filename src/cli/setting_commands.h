#pragma once
// The setting branches of the command line: the status listing, the settings line of the
// usage text, and `set` (which `source` is a spelling of).

#include <ostream>
#include <string_view>

#include "link/monitor.h"

namespace bipanel {

// One line per setting, in catalogue order, each printed as soon as its row is read.
// Throws the PBPError of the first row that cannot be read.
void printSettingsListing(Monitor& monitor, std::ostream& out);

// "settings: " and every id, in catalogue order.
void printSettingsLine(std::ostream& out);

// Finds the row, parses the value, applies it and prints the confirmation line.
// Throws PBPError for an unknown id, a rejected value or a change the monitor did not take.
void setSetting(Monitor& monitor, std::string_view id, std::string_view text, std::ostream& out);

}  // namespace bipanel
