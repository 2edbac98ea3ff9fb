/*
 * Turns the settings catalogue into command-line text. The status listing reads each row from the
 * monitor and prints it at once, so rows read before a failure stay printed. The usage line joins
 * every id. setSetting looks up a row, parses the text with that row's own parser, applies the
 * value and confirms it. Unknown ids and rejected values become PBPError texts that name the
 * setting or list the accepted values.
 */
#include "cli/setting_commands.h"

#include <string>

#include "catalogue/monitor_values.h"
#include "catalogue/settings.h"
#include "link/pbp_error.h"

namespace bipanel {
namespace {

// A row in a submenu is shown with the submenu's name first, e.g. "Quick Switch" and "Up" give
// "Quick Switch Up". The confirmation line uses the title alone.
std::string displayName(const Setting& row) {
    return row.submenu ? *row.submenu + " " + row.title : row.title;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined += joined.empty() ? "" : ", ";
        joined += part;
    }
    return joined;
}

// A row without named options takes integers from 0 up to its maximum, e.g. max 100 gives "0-100".
// Otherwise the option names are joined with ", ".
std::string valueHint(const Setting& row) {
    return row.options.empty() ? "0-" + std::to_string(row.max) : join(row.options);
}

}  // namespace

void printSettingsListing(Monitor& monitor, std::ostream& out) {
    for (const Setting& row : settings) {
        const int64_t current = value(monitor, row);
        out << displayName(row) << ": " << row.label(current) << "  [" << row.id << "]\n";
    }
}

void printSettingsLine(std::ostream& out) {
    std::vector<std::string> ids;
    for (const Setting& row : settings) {
        ids.push_back(row.id);
    }
    out << "settings: " << join(ids) << "\n";
}

void setSetting(Monitor& monitor, std::string_view id, std::string_view text, std::ostream& out) {
    // The id is looked up before the text is parsed, so an unknown id is reported even when the
    // value is also bad.
    const Setting* row = findSetting(id);
    if (row == nullptr) {
        throw PBPError("Unknown setting '" + std::string(id) + "'");
    }
    const std::optional<int64_t> parsed = row->parse(text);
    if (!parsed) {
        throw PBPError("Invalid value. Use " + valueHint(*row));
    }
    apply(monitor, *row, *parsed);
    out << row->title << ": " << row->label(*parsed) << "\n";
}

}  // namespace bipanel
