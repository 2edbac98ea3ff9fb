/*
 * Turns a MenuState into the rows that both drawings of the status menu show. statusMenuRows
 * chooses one of three layouts. A busy state gives the busy line. A state without a monitor gives
 * the not-found line and, when one is given, its cause. Any other state gives one section per
 * Setting::Group, built by addSection from the global settings catalogue. rowFor builds each
 * catalogue row, and sliderChoices fills in a slider row's values. Every layout ends with a
 * separator and Quit, which withWindowRow relies on to place the Window row just above them.
 */
#include "menubar/status_menu_model.h"

#include <algorithm>

#include "catalogue/settings.h"
#include "menubar/slider_view.h"

namespace bipanel {
namespace {

// Spacing of the values offered above SliderView::kMaxTicked. For a max of 100 the loop yields 0,
// 10, …, 90, and 100 is appended after it.
constexpr int64_t kValueStep = 10;

// Builds from the view's pointer and size, so it does not rely on a terminating null.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Builds a row that shows text but is disabled, so choosing it does nothing.
MenuRow inert(MenuRow::Kind kind, const QString& shown) {
    MenuRow row{.kind = kind, .text = shown};
    row.enabled = false;
    return row;
}

// A setting with options becomes an Options row, anything else a Slider row. A value missing from
// the map shows as "?". The row and every child point at the same catalogue Setting, so that
// Setting must outlive the rows.
MenuRow rowFor(const Setting& setting, const std::map<std::string, int64_t>& values) {
    std::optional<int64_t> current;
    if (const auto it = values.find(setting.id); it != values.end()) {
        current = it->second;
    }
    // The ": " separator is what tests and lookups use to match a row by its title alone.
    const QString title = text(setting.title) + QStringLiteral(": ");
    MenuRow row{.setting = &setting, .value = current};
    // Entry children carry their option's index as their value. Choosing one therefore stores that
    // index, not the label text.
    if (!setting.options.empty()) {
        row.kind = MenuRow::Kind::Options;
        row.text = title + (current ? text(setting.label(*current)) : QStringLiteral("?"));
        for (std::size_t i = 0; i < setting.options.size(); ++i) {
            const auto index = static_cast<int64_t>(i);
            // Comparing the optional with an index is false when current is empty, and also for a
            // value outside 0..size-1 such as -1. In either case no entry is checked.
            row.children.push_back({.kind = MenuRow::Kind::Entry,
                                    .text = text(setting.options[i]),
                                    .checked = current == index,
                                    .setting = &setting,
                                    .value = index});
        }
        return row;
    }
    // A non-option setting is treated as a slider over 0..setting.max.
    row.kind = MenuRow::Kind::Slider;
    row.text = title + (current ? QString::number(*current) : QStringLiteral("?"));
    row.enabled = current.has_value();  // nothing to move from
    // The children let a menu without sliders offer discrete picks. An unknown current still
    // yields the choices, but none is checked, and the parent row is disabled.
    for (const int64_t choice : sliderChoices(setting.max, current)) {
        row.children.push_back({.kind = MenuRow::Kind::Value,
                                .text = QString::number(choice),
                                .checked = current == choice,
                                .setting = &setting,
                                .value = choice});
    }
    return row;
}

// Appends to rows in place rather than returning a vector, so the indices recorded in named stay
// valid positions in the caller's vector.
void addSection(Setting::Group group, const MenuState& state, std::vector<MenuRow>& rows) {
    rows.push_back(inert(MenuRow::Kind::Header, text(group.rawValue())));
    if (group == Setting::Group::pbp) {
        // Only mode 2 counts as on. An empty optional or any other value, such as 0, 1 or 7, shows
        // "Turn PBP On" unchecked.
        const bool on = state.pbpMode == 2;
        rows.push_back({.kind = MenuRow::Kind::Toggle,
                        .text = on ? QStringLiteral("Turn PBP Off") : QStringLiteral("Turn PBP On"),
                        .checked = on});
    }
    // Rows naming a submenu gather in one holder, placed at the first of them; the names are
    // this section's own.
    std::map<std::string, std::size_t> named;
    // Walks the catalogue in its own order, so rows within a section follow catalogue order.
    for (const Setting& setting : settings) {
        if (setting.group != group) {
            continue;
        }
        // Rows without a submenu name go straight into the section at their catalogue position.
        if (!setting.submenu) {
            rows.push_back(rowFor(setting, state.values));
            continue;
        }
        // The first row with a given name records the index its holder is about to take. Later
        // rows with that name find the index and join the same holder, even after unrelated rows
        // have been appended. An index, unlike a reference, survives the vector growing.
        auto [at, added] = named.try_emplace(*setting.submenu, rows.size());
        if (added) {
            rows.push_back({.kind = MenuRow::Kind::Holder, .text = text(*setting.submenu)});
        }
        // The holder is looked up again by index on every use, because push_back may have
        // reallocated rows since it was added.
        rows[at->second].children.push_back(rowFor(setting, state.values));
    }
}

}  // namespace

const QString kBusyText = QStringLiteral("Changing setting\u2026");
const QString kNotFoundText = QStringLiteral("M34WQ not found");
const QString kOpenWindowText = QStringLiteral("Open Bipanel\u2026");

std::vector<MenuRow> statusMenuRows(const MenuState& state) {
    std::vector<MenuRow> rows;
    // busy is checked before found, so a state that is both busy and not found shows only the busy
    // line.
    if (state.busy) {
        rows.push_back(inert(MenuRow::Kind::Line, kBusyText));
    } else if (!state.found) {
        rows.push_back(inert(MenuRow::Kind::Line, kNotFoundText));
        // An empty cause adds no row, which leaves the not-found layout at four rows.
        if (!state.notFoundCause.empty()) {
            rows.push_back(inert(MenuRow::Kind::Cause, text(state.notFoundCause)));
        }
    } else {
        // Groups come in allCases order. Every group except pbp is preceded by a separator.
        for (const Setting::Group group : Setting::Group::allCases) {
            if (group != Setting::Group::pbp) {
                rows.push_back({.kind = MenuRow::Kind::Separator});
            }
            addSection(group, state, rows);
        }
    }
    // Shared by all three layouts. withWindowRow finds its insertion point from this pair.
    rows.push_back({.kind = MenuRow::Kind::Separator});
    rows.push_back({.kind = MenuRow::Kind::Quit, .text = QStringLiteral("Quit")});
    return rows;
}

// Takes rows by value and returns the changed copy. For [..., Separator, Quit] it returns [...,
// Window, Separator, Quit]. A vector shorter than two rows, or one whose second-to-last row is not
// a separator, gets Window appended at the end.
std::vector<MenuRow> withWindowRow(std::vector<MenuRow> rows) {
    auto at = rows.end();
    if (rows.size() >= 2 && rows[rows.size() - 2].kind == MenuRow::Kind::Separator) {
        at = rows.end() - 2;
    }
    rows.insert(at, {.kind = MenuRow::Kind::Window, .text = kOpenWindowText});
    return rows;
}

// At or below SliderView::kMaxTicked every integer 0..max is offered and current is ignored. A
// negative max gives no choices. Above that limit, the list is the steps, then max, then current
// if it is missing. For example, max 100 with current 75 gives 0..90 in tens, then 100, and
// binary_search misses 75. upper_bound then inserts it before 80.
std::vector<int64_t> sliderChoices(int64_t max, std::optional<int64_t> current) {
    std::vector<int64_t> choices;
    if (max <= SliderView::kMaxTicked) {
        for (int64_t v = 0; v <= max; ++v) {
            choices.push_back(v);
        }
        return choices;
    }
    // The loop stops below max so that max is appended exactly once, even when it is a multiple of
    // the step.
    for (int64_t v = 0; v < max; v += kValueStep) {
        choices.push_back(v);
    }
    choices.push_back(max);
    // A current outside 0..max, such as -1 or 101, is not added. A current already present, such
    // as 80 or 100, is not duplicated. binary_search and upper_bound both need the list ascending,
    // which the loop and the appended max guarantee.
    if (current && *current >= 0 && *current <= max &&
        !std::binary_search(choices.begin(), choices.end(), *current)) {
        choices.insert(std::upper_bound(choices.begin(), choices.end(), *current), *current);
    }
    return choices;
}

}  // namespace bipanel
