#pragma once
// The catalogue: the eighteen monitor settings Bipanel knows, in the order in which they are
// listed, offered in usage text and shown in the menu. Built before main runs and never
// changed, so any thread may read it without a lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/setting.h"

namespace bipanel {

// The eight functions a quick-switch key can open; shared by the four key rows.
extern const std::vector<std::string> quickSwitchOptions;

extern const std::vector<Setting> settings;

// The row with this id (compared whole and case-sensitively), or null.
const Setting* findSetting(std::string_view id);

// The monitor takes the OSD display time as an index and reports it in seconds.
int64_t displayTimeFromSeconds(int64_t seconds);

}  // namespace bipanel
