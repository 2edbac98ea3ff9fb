#pragma once
// The status menu as rows, built from the controller's state: one model that both drawings of
// the menu take their rows, texts and marks from. Bipanel's own Qt menu draws a slider row as a
// SliderView; the menu exported over D-Bus (src/tray/dbus_menu.h), which cannot hold widgets,
// draws it as a submenu of the values it lists, so that the two cannot drift apart.
//
// A full menu: three sections, each a header, then (PIP/PBP only) the toggle, then one row per
// catalogue row of the group (option rows, slider rows, rows gathered under a named holder at
// the place of its first row), separators between them. While a change is in flight: the busy
// line; without a monitor: the not-found line and its cause. Every variant ends with a
// separator and Quit.

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bipanel {

struct Setting;

struct MenuRow {
    enum class Kind {
        Header,     // a section's heading ("Picture"), drawn bold where a menu can; inert
        Line,       // the busy line or the not-found line; inert
        Cause,      // why the monitor was not found: a long text, wrapped by whoever draws it
        Toggle,     // the PBP toggle: checked when PBP is on
        Options,    // an option row: "Title: Label"; children: its entries
        Entry,      // one option of an option row; checked on the current one; value: its index
        Slider,     // a slider row: "Title: 80", or "Title: ?" without a value (then disabled);
                    // children: the values a menu without sliders offers to pick
        Value,      // one value of a slider row, checked on the current one; value: the value
        Holder,     // a named submenu ("Quick Switch"); children: its rows
        Separator,  //
        Quit,       // ends the program
        Window,     // opens the control window; only in the exported menu, which has no sliders
    };

    Kind kind = Kind::Separator;
    QString text;
    bool checked = false;
    bool enabled = true;
    // Options, Entry, Slider, Value: the catalogue row.
    const Setting* setting = nullptr;
    // Options, Slider: the current value, if known; Entry: the option's index; Value: the value.
    std::optional<int64_t> value;
    std::vector<MenuRow> children;
};

// The state the menu shows; the controller's fields of the same names.
struct MenuState {
    bool busy = false;
    bool found = true;
    std::string notFoundCause;
    std::optional<int64_t> pbpMode;
    std::map<std::string, int64_t> values;
};

// The texts of the inert lines.
extern const QString kBusyText;        // "Changing setting…"
extern const QString kNotFoundText;    // "M34WQ not found"
extern const QString kOpenWindowText;  // "Open Bipanel…"

std::vector<MenuRow> statusMenuRows(const MenuState& state);

// The rows with the row that opens the control window, before the separator over Quit.
std::vector<MenuRow> withWindowRow(std::vector<MenuRow> rows);

// The values a slider row over 0..max offers as entries: every one up to SliderView's ticked
// maximum (20); above it, steps of 10 from 0, the maximum, and the current value when it lies in
// the range, in ascending order.
std::vector<int64_t> sliderChoices(int64_t max, std::optional<int64_t> current);

// What a drawing of the menu needs from the controller: the rows for its state now, what
// choosing a row does, and what a closed menu does.
class MenuSource {
  public:
    virtual std::vector<MenuRow> menuRows() const = 0;
    // Toggle: togglePBP; Entry, Value: stores the value and changes the setting; Quit: ends the
    // program. Other rows do nothing.
    virtual void activate(const MenuRow& row) = 0;
    virtual void menuDidClose() = 0;

  protected:
    ~MenuSource() = default;
};

}  // namespace bipanel
