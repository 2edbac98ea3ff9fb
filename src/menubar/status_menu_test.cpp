// The status menu built from given controller states, and what its entries and slider rows do.

#include <QActionGroup>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidgetAction>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/settings.h"
#include "link/pbp_error.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"
#include "support/tray_test_support.h"

using State = std::map<std::string, int64_t>;
// Needed so that QTest data columns and QFETCH can carry these non-Qt types.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(std::optional<int64_t>)

namespace bipanel {
namespace {

using testing::at;
using testing::EmulatedM34WQ;
using testing::kAllValues;

// Used as the upper bound for QTRY waits and for guard timers. A waiting check returns as soon as
// its condition holds, so passing runs do not take this long.
constexpr int kWorkTimeoutMs = 30'000;  // the ddc thread, under a sanitizer

// Returns the SliderView only when the action is a QWidgetAction whose default widget is one, and
// null otherwise. This lets callers test for a slider row inside an if condition.
SliderView* sliderIn(const QAction* action) {
    const auto* widgetAction = qobject_cast<const QWidgetAction*>(action);
    return widgetAction ? qobject_cast<SliderView*>(widgetAction->defaultWidget()) : nullptr;
}

// True when the menu holds only plain actions: no nested menus, no slider rows, no separators.
// describe prints such a menu as one option-item line. A menu with no actions also counts as a
// leaf.
bool isLeafMenu(const QMenu* menu) {
    for (const QAction* action : menu->actions()) {
        if (QMenu::menuInAction(action) || sliderIn(action) || action->isSeparator()) {
            return false;
        }
    }
    return true;
}

// One line per item: "---" a separator, "[Text]" a bold 12-point header, "~Title: N (0..max,
// ticks)" a slider row ("locked" when it cannot be moved), "Title: Label {a | *b}" an option item
// with its entries (* checked, ! not checkable), "Name >" a holder followed by its items indented,
// "(on)"/"(off)" a checkable item, "<Quit>" the platform's quit shortcut (Ctrl+Q where it has
// none).
void describe(const QMenu* menu, const QString& indent, QStringList& lines) {
    // The branches are tried in order: separator, slider row, submenu, header, then plain item. A
    // bold 12-point item that also has a submenu is therefore described as a submenu.
    for (const QAction* action : menu->actions()) {
        QString line;
        if (action->isSeparator()) {
            line = QStringLiteral("---");
        } else if (const SliderView* row = sliderIn(action)) {
            const QSlider* slider = row->slider();
            // Ticks are counted as maximum divided by tickInterval, plus one. With an interval of
            // 1, a 0..10 slider gives 11 and a 0..20 slider gives 21, matching the expected
            // layouts.
            const int ticks = slider->tickPosition() == QSlider::NoTicks
                                  ? 0
                                  : slider->maximum() / slider->tickInterval() + 1;
            // Each .arg fills the lowest-numbered marker that is still open. The call order here
            // therefore fills %1 through %5. The last one is empty unless the slider is disabled.
            line =
                QStringLiteral("~%1 (%2..%3, %4)%5")
                    .arg(row->label()->text())
                    .arg(slider->minimum())
                    .arg(slider->maximum())
                    .arg(ticks ? QStringLiteral("%1 ticks").arg(ticks) : QStringLiteral("no ticks"))
                    .arg(slider->isEnabled() ? QString() : QStringLiteral(" locked"));
        } else if (const QMenu* submenu = QMenu::menuInAction(action)) {
            // A leaf submenu is an option item printed on one line. Anything else is a holder. A
            // holder's own line and its items' lines are added here, which is why the loop skips
            // the common push at the end.
            if (isLeafMenu(submenu)) {
                QStringList entries;
                for (const QAction* entry : submenu->actions()) {
                    // A leading * marks a checked entry, and a trailing ! marks one that cannot be
                    // checked at all.
                    entries << (entry->isChecked() ? QStringLiteral("*") : QString()) +
                                   entry->text() +
                                   (entry->isCheckable() ? QString() : QStringLiteral("!"));
                }
                line = action->text() + QStringLiteral(" {") + entries.join(QStringLiteral(" | ")) +
                       QStringLiteral("}");
            } else {
                lines << indent + action->text() + QStringLiteral(" >");
                describe(submenu, indent + QStringLiteral("  "), lines);
                continue;
            }
        } else if (action->font().bold() && action->font().pointSizeF() == 12) {
            line = QStringLiteral("[%1]").arg(action->text());
        } else {
            // Checkable items get their state appended, which is how the PBP toggle shows as
            // "(on)" or "(off)".
            line = action->text();
            if (action->isCheckable()) {
                line += action->isChecked() ? QStringLiteral(" (on)") : QStringLiteral(" (off)");
            }
            // Accepts either the platform's full list of Quit key bindings or Ctrl+Q alone, so the
            // marker shows on platforms with no standard Quit binding too.
            if (!action->shortcut().isEmpty() &&
                (action->shortcuts() == QKeySequence::keyBindings(QKeySequence::Quit) ||
                 action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))) {
                line += QStringLiteral(" <Quit>");
            }
        }
        lines << indent + line;
    }
}

// Starts at the top level with no indent. Nested holders add two spaces per level.
QStringList describe(const QMenu* menu) {
    QStringList lines;
    describe(menu, QString(), lines);
    return lines;
}

// The item reached by following titles: an option item by its title before ": ", anything
// else by its whole text.
QAction* find(const QMenu* menu, const QStringList& path) {
    // An empty path returns null because found is never set.
    QAction* found = nullptr;
    for (const QString& title : path) {
        if (!menu) {
            return nullptr;
        }
        found = nullptr;
        for (QAction* action : menu->actions()) {
            const QString text = action->text();
            // The first action whose text equals the title, or starts with the title and ": ",
            // wins. For example, "Gamma" matches "Gamma: 2.2" but "Turn PBP" does not match "Turn
            // PBP Off".
            if (text == title || text.startsWith(title + QStringLiteral(": "))) {
                found = action;
                break;
            }
        }
        if (!found) {
            return nullptr;
        }
        // Moves down into the matched action's submenu. If more titles remain but the action has
        // none, the next loop turn returns null.
        menu = QMenu::menuInAction(found);
    }
    return found;
}

// Matches on SliderView::title and looks only at the menu's own actions. Slider rows inside
// submenus are not found.
SliderView* findSlider(const QMenu* menu, const QString& title) {
    for (const QAction* action : menu->actions()) {
        if (SliderView* row = sliderIn(action); row && row->title() == title) {
            return row;
        }
    }
    return nullptr;
}

// The eight options every Quick Switch row offers, in order, joined the way describe prints a leaf
// submenu.
const QString kQuickSwitchOptions =
    "Aim Stabilizer Sync | Black Equalizer | Low Blue Light | Volume | Input | Contrast | "
    "Brightness | Picture Mode";

}  // namespace

// Each private slot is a test function. A slot with a matching _data slot runs once per data row.
// Every test builds its own emulated monitor and AppDelegate, so no state carries over between
// tests.
class StatusMenuTest : public QObject {
    Q_OBJECT

  private slots:
    // The full layout of a present monitor, item by item.
    void presentMonitor_data() {
        // Mode and values are written straight into the delegate's fields. The layout is the
        // describe output expected from them.
        QTest::addColumn<std::optional<int64_t>>("mode");
        QTest::addColumn<State>("values");
        QTest::addColumn<QStringList>("layout");

        // Mode 2 is PBP on, so the toggle reads "Turn PBP Off (on)". The values shown in the
        // layout are the ones kAllValues supplies.
        QTest::newRow("idle, every value known")
            << std::optional<int64_t>(2) << kAllValues
            << QStringList{
                   "[PIP/PBP]",
                   "Turn PBP Off (on)",
                   "Second Input: HDMI 2 {HDMI 1 | *HDMI 2 | DP}",
                   "---",
                   "[Picture]",
                   "Picture Mode: Reader {Standard | FPS | RTS/RPG | Movie | *Reader | sRGB | "
                   "Custom 1 | Custom 2 | Custom 3}",
                   "~Brightness: 75 (0..100, no ticks)",
                   "~Contrast: 50 (0..100, no ticks)",
                   "~Sharpness: 5 (0..10, 11 ticks)",
                   "Gamma: 2.2 {Off | 1.8 | 2.0 | *2.2 | 2.4 | 2.6}",
                   "Color Temperature: Warm {Cool | Normal | *Warm | User Define}",
                   "~Black Equalizer: 10 (0..20, 21 ticks)",
                   "~Low Blue Light: 3 (0..10, 11 ticks)",
                   "Aim Stabilizer Sync: On {Off | *On}",
                   "---",
                   "[System]",
                   "~Volume: 30 (0..100, no ticks)",
                   "LED Indicator: Standby ON {Always ON | Always OFF | *Standby ON}",
                   "Quick Switch >",
                   "  Up: Aim Stabilizer Sync {*Aim Stabilizer Sync | Black Equalizer | Low Blue "
                   "Light | Volume | Input | Contrast | Brightness | Picture Mode}",
                   "  Down: Volume {Aim Stabilizer Sync | Black Equalizer | Low Blue Light | "
                   "*Volume | Input | Contrast | Brightness | Picture Mode}",
                   "  Right: Brightness {Aim Stabilizer Sync | Black Equalizer | Low Blue Light | "
                   "Volume | Input | Contrast | *Brightness | Picture Mode}",
                   "  Left: Picture Mode {Aim Stabilizer Sync | Black Equalizer | Low Blue Light | "
                   "Volume | Input | Contrast | Brightness | *Picture Mode}",
                   "OSD >",
                   "  Display Time: 15 s {5 s | 10 s | *15 s | 20 s | 25 s | 30 s}",
                   "  Transparency: 20% {0% | *20% | 40% | 60% | 80%}",
                   "---",
                   "Quit <Quit>",
               };

        // Right after launch: no mode, no values.
        const QString unknown = QStringLiteral(": ? {") + kQuickSwitchOptions + "}";
        // With no values, every option item reads "?" with nothing checked, and every slider row
        // reads "?" and is locked.
        QTest::newRow("right after launch")
            << std::optional<int64_t>() << State{}
            << QStringList{
                   "[PIP/PBP]",
                   "Turn PBP On (off)",
                   "Second Input: ? {HDMI 1 | HDMI 2 | DP}",
                   "---",
                   "[Picture]",
                   "Picture Mode: ? {Standard | FPS | RTS/RPG | Movie | Reader | sRGB | Custom 1 | "
                   "Custom 2 | Custom 3}",
                   "~Brightness: ? (0..100, no ticks) locked",
                   "~Contrast: ? (0..100, no ticks) locked",
                   "~Sharpness: ? (0..10, 11 ticks) locked",
                   "Gamma: ? {Off | 1.8 | 2.0 | 2.2 | 2.4 | 2.6}",
                   "Color Temperature: ? {Cool | Normal | Warm | User Define}",
                   "~Black Equalizer: ? (0..20, 21 ticks) locked",
                   "~Low Blue Light: ? (0..10, 11 ticks) locked",
                   "Aim Stabilizer Sync: ? {Off | On}",
                   "---",
                   "[System]",
                   "~Volume: ? (0..100, no ticks) locked",
                   "LED Indicator: ? {Always ON | Always OFF | Standby ON}",
                   "Quick Switch >",
                   "  Up" + unknown,
                   "  Down" + unknown,
                   "  Right" + unknown,
                   "  Left" + unknown,
                   "OSD >",
                   "  Display Time: ? {5 s | 10 s | 15 s | 20 s | 25 s | 30 s}",
                   "  Transparency: ? {0% | 20% | 40% | 60% | 80%}",
                   "---",
                   "Quit <Quit>",
               };
    }
    // The empty third argument gives the delegate no alert recorder. No test here needs alerts
    // from this build.
    void presentMonitor() {
        QFETCH(std::optional<int64_t>, mode);
        QFETCH(State, values);
        QFETCH(QStringList, layout);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.pbpMode = mode;
        delegate.values = values;

        // Builds the menu from the fields set just above.
        delegate.menuNeedsUpdate();

        QCOMPARE(describe(delegate.menu), layout);
        // A rebuild starts from nothing and drops what the last one made.
        const auto objects = delegate.menu->findChildren<QObject*>().size();
        // A second rebuild from the same state must give the same layout. The object count must
        // also stay the same, so the previous build's actions and widgets cannot have been left
        // behind as children.
        delegate.menuNeedsUpdate();
        QCOMPARE(describe(delegate.menu), layout);
        QCOMPARE(delegate.menu->findChildren<QObject*>().size(), objects);
    }

    // The toggle and single items for particular values.
    void itemFor_data() {
        QTest::addColumn<std::optional<int64_t>>("mode");
        QTest::addColumn<State>("values");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("line");

        using Mode = std::optional<int64_t>;
        // Only mode 2 turns the toggle on. Picture-in-picture (1), off (0) and an unknown 7 all
        // read "Turn PBP On (off)".
        QTest::newRow("PBP on") << Mode(2) << State{} << QStringList{"Turn PBP"}
                                << "Turn PBP Off (on)";
        QTest::newRow("picture-in-picture")
            << Mode(1) << State{} << QStringList{"Turn PBP"} << "Turn PBP On (off)";
        QTest::newRow("PBP off") << Mode(0) << State{} << QStringList{"Turn PBP"}
                                 << "Turn PBP On (off)";
        QTest::newRow("unknown mode value")
            << Mode(7) << State{} << QStringList{"Turn PBP"} << "Turn PBP On (off)";
        QTest::newRow("color temp warm")
            << Mode() << State{{"color-temp", 2}} << QStringList{"Color Temperature"}
            << "Color Temperature: Warm {Cool | Normal | *Warm | User Define}";
        // A stored index beyond the nine options shows as the bare number and checks no entry.
        QTest::newRow("picture mode past the options")
            << Mode() << State{{"picture-mode", 12}} << QStringList{"Picture Mode"}
            << "Picture Mode: 12 {Standard | FPS | RTS/RPG | Movie | Reader | sRGB | Custom 1 | "
               "Custom 2 | Custom 3}";
        QTest::newRow("display time below the options")
            << Mode() << State{{"osd-time", -1}} << QStringList{"OSD", "Display Time"}
            << "Display Time: -1 {5 s | 10 s | 15 s | 20 s | 25 s | 30 s}";
    }
    // Each row builds a fresh menu for one state and checks the single line that starts with the
    // path's last title.
    void itemFor() {
        QFETCH(std::optional<int64_t>, mode);
        QFETCH(State, values);
        QFETCH(QStringList, path);
        QFETCH(QString, line);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.pbpMode = mode;
        delegate.values = values;

        delegate.menuNeedsUpdate();

        // A two-step path first opens its holder, so the describe lines carry no indent. A
        // one-step path searches the main menu.
        const QMenu* holder =
            path.size() > 1 ? QMenu::menuInAction(find(delegate.menu, {path[0]})) : delegate.menu;
        QVERIFY(holder);
        QStringList lines;
        for (const QString& described : describe(holder)) {
            if (described.startsWith(path.last())) {
                lines << described;
            }
        }
        // Exactly one line must match, which also rules out a second item starting with the same
        // title.
        QCOMPARE(lines, QStringList{line});
    }

    // While busy or without a monitor the menu is one line, a separator and Quit; without a
    // monitor the display side's cause, when it named one, follows on a line of its own.
    void singleLine_data() {
        // busy and found go straight into the delegate. The cause is converted to its std::string
        // field.
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QStringList>("lines");
        const QString cause = QStringLiteral("i2c-dev is not loaded");
        const QString busyLine = QStringLiteral("Changing setting\u2026");
        QTest::newRow("busy") << true << true << QString() << QStringList{busyLine};
        QTest::newRow("not found") << false << false << QString() << QStringList{"M34WQ not found"};
        QTest::newRow("not found, with a cause")
            << false << false << cause << QStringList{"M34WQ not found", cause};
        // Busy is checked first, so the cause is not shown while a change is in flight.
        QTest::newRow("busy and not found") << true << false << cause << QStringList{busyLine};
    }
    void singleLine() {
        QFETCH(bool, busy);
        QFETCH(bool, found);
        QFETCH(QString, cause);
        QFETCH(QStringList, lines);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        delegate.menuNeedsUpdate();  // a full build first: the next one must replace it all
        // These are set only after the full build, so the second build has to remove every row of
        // the first.
        delegate.busy = busy;
        delegate.found = found;
        delegate.notFoundCause = cause.toStdString();

        delegate.menuNeedsUpdate();

        // Each layout is its own lines, then a separator and Quit.
        QCOMPARE(describe(delegate.menu), (lines + QStringList{"---", "Quit <Quit>"}));
        // Only the leading lines are checked as disabled. The separator and Quit follow them.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY(!delegate.menu->actions()[i]->isEnabled());
        }
    }

    // Every option entry carries its row's id and its own index.
    void entriesCarryTheirRowAndIndex() {
        // The menu is built with no values, so no entry is checked. Only the structure and the
        // data are under test.
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.menuNeedsUpdate();

        // Counts every entry visited, so the total at the end shows that no option row was
        // skipped.
        int checked = 0;
        for (const Setting& row : settings) {
            if (row.options.empty()) {
                continue;
            }
            // The path is the row's title, with its holder's name first for rows under a submenu,
            // as in {"OSD", "Display Time"}.
            QStringList path{QString::fromStdString(row.title)};
            if (row.submenu) {
                path.prepend(QString::fromStdString(*row.submenu));
            }
            const QMenu* submenu = QMenu::menuInAction(find(delegate.menu, path));
            QVERIFY2(submenu, qPrintable(path.join('/')));
            // There must be one action per option, with no extra items.
            QCOMPARE(submenu->actions().size(), static_cast<qsizetype>(row.options.size()));
            // One exclusive group per option item: its entries show radio marks.
            const QActionGroup* group = submenu->actions().first()->actionGroup();
            // The group must exist, be exclusive, and hold exactly this submenu's actions in
            // order. Entries of different rows therefore do not uncheck each other.
            QVERIFY(group);
            QVERIFY(group->isExclusive());
            QCOMPARE(group->actions(), submenu->actions());
            for (qsizetype i = 0; i < submenu->actions().size(); ++i) {
                // Each entry's data is a two-element list: the row id as a QString and the entry's
                // index as a qlonglong. That is the one shape pick accepts, as pickIgnoresBadData
                // shows.
                QCOMPARE(submenu->actions()[i]->data(),
                         (QVariant(QVariantList{QString::fromStdString(row.id), qlonglong(i)})));
                ++checked;
            }
        }
        // Option counts in catalogue order: Second Input 3, Picture Mode 9, Gamma 6, Color
        // Temperature 4, Aim Stabilizer Sync 2, LED Indicator 3, four Quick Switch rows of 8,
        // Display Time 6, Transparency 5. The total is 70.
        QCOMPARE(checked, 3 + 9 + 6 + 4 + 2 + 3 + 4 * 8 + 6 + 5);
        // The PBP toggle is checkable on its own, outside any action group.
        QVERIFY(!find(delegate.menu, {"Turn PBP On"})->actionGroup());  // a check box
    }

    // Choosing an entry stores its index at once and starts one change, which reaches the
    // monitor.
    void pickStoresAndChanges_data() {
        // code is the vendor feature the change is written to. reported is what the emulated
        // monitor then reports for that feature.
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("id");
        QTest::addColumn<qlonglong>("index");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("reported");

        // For most rows the monitor reports the index written. For Display Time, index 2 is
        // reported as 15 seconds.
        QTest::newRow("color temperature")
            << QStringList{"Color Temperature", "Warm"} << "color-temp" << 2LL << 0x03 << 2;
        QTest::newRow("quick switch up")
            << QStringList{"Quick Switch", "Up", "Volume"} << "quick-up" << 3LL << 0x32 << 3;
        QTest::newRow("display time, reported in seconds")
            << QStringList{"OSD", "Display Time", "15 s"} << "osd-time" << 2LL << 0x30 << 15;
        // The entry already marked is stored and written again.
        QTest::newRow("already current")
            << QStringList{"Gamma", "2.2"} << "gamma" << 3LL << 0x07 << 3;
    }
    // The delegate starts with no values and a recorder that keeps alerts. Triggering the entry
    // must update values and busy at once, then finish one operation that sends exactly one set,
    // with no alerts.
    void pickStoresAndChanges() {
        QFETCH(QStringList, path);
        QFETCH(QString, id);
        QFETCH(qlonglong, index);
        QFETCH(int, code);
        QFETCH(int, reported);
        EmulatedM34WQ rig;
        testing::AlertLog alerts;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), alerts.recorder());
        // operationFinished is counted to wait for the work done off the GUI thread.
        QSignalSpy finished(&delegate, &AppDelegate::operationFinished);
        delegate.menuNeedsUpdate();
        QAction* entry = find(delegate.menu, path);
        QVERIFY(entry);

        entry->trigger();

        // Only the picked pair is present because the delegate began with no values.
        QCOMPARE(delegate.values, (State{{id.toStdString(), index}}));
        QVERIFY(delegate.busy);
        // busy is expected to be true right after the trigger and false again once the operation
        // has finished.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
        QVERIFY(!delegate.busy);
        const auto sets = rig.sets();
        QCOMPARE(sets.size(), std::size_t{1});
        // The write goes to the row's vendor feature with the raw index. The reported form is
        // checked separately below.
        QCOMPARE(sets[0].feature, emulator::vendorFeature(static_cast<uint8_t>(code)));
        QCOMPARE(sets[0].value, index);
        QCOMPARE(rig.monitor->reported(emulator::vendorFeature(static_cast<uint8_t>(code))),
                 std::optional<uint16_t>(reported));
        QVERIFY(alerts.calls.empty());
    }

    // An entry without a well-formed (id, index) datum of a known row does nothing.
    void pickIgnoresBadData_data() {
        // Each datum is placed on a standalone action that no menu owns, and given to pick
        // directly.
        QTest::addColumn<QVariant>("datum");
        QTest::newRow("none") << QVariant();
        QTest::newRow("text only") << QVariant(QStringLiteral("color-temp"));
        QTest::newRow("one element") << QVariant(QVariantList{QStringLiteral("color-temp")});
        QTest::newRow("three elements")
            << QVariant(QVariantList{QStringLiteral("color-temp"), qlonglong(2), qlonglong(1)});
        QTest::newRow("index as text")
            << QVariant(QVariantList{QStringLiteral("color-temp"), QStringLiteral("2")});
        // An int index is rejected. The second element must be a qlonglong, as the menu builds it.
        QTest::newRow("index as 32-bit")
            << QVariant(QVariantList{QStringLiteral("color-temp"), int(2)});
        QTest::newRow("id as number") << QVariant(QVariantList{qlonglong(6), qlonglong(2)});
        QTest::newRow("unknown id")
            << QVariant(QVariantList{QStringLiteral("colour-temp"), qlonglong(2)});
        // Ids are matched case-sensitively.
        QTest::newRow("id in another case")
            << QVariant(QVariantList{QStringLiteral("Color-Temp"), qlonglong(2)});
        // No entry is made with an index its row has no option for; one past a byte could not
        // even be written to the monitor.
        QTest::newRow("index past the options")
            << QVariant(QVariantList{QStringLiteral("color-temp"), qlonglong(4)});
        // Indices below zero and at or beyond the option count are rejected. 256 would also not
        // fit the byte a monitor value is written as.
        QTest::newRow("negative index")
            << QVariant(QVariantList{QStringLiteral("color-temp"), qlonglong(-1)});
        QTest::newRow("index past a byte")
            << QVariant(QVariantList{QStringLiteral("color-temp"), qlonglong(256)});
    }
    // values starts with a known pair, so any change made by pick would show when it is compared
    // afterwards.
    void pickIgnoresBadData() {
        QFETCH(QVariant, datum);
        EmulatedM34WQ rig;
        testing::AlertLog alerts;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), alerts.recorder());
        QSignalSpy finished(&delegate, &AppDelegate::operationFinished);
        QSignalSpy refreshed(&delegate, &AppDelegate::refreshed);
        delegate.values = {{"color-temp", 1}};
        QAction entry(QStringLiteral("Warm"));
        entry.setData(datum);

        delegate.pick(&entry);
        // A null action must be ignored too.
        delegate.pick(nullptr);

        QCOMPARE(delegate.values, (State{{"color-temp", 1}}));
        QVERIFY(!delegate.busy);
        // Work runs in order: had a change been submitted, it would end before this refresh.
        delegate.refresh();
        // The refresh is queued after anything pick might have submitted. Once it reports, a
        // change that had been submitted would already have finished.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, kWorkTimeoutMs);
        QCOMPARE(finished.size(), 0);
        QVERIFY(rig.sets().empty());
        QVERIFY(alerts.calls.empty());
    }

    // A drag of a slider row stores nothing until the release, which stores the value and
    // starts one change; key steps not yet settled when the drag begins give way to it.
    void sliderRowCommitsOnRelease() {
        // Brightness starts at 40 in values. The slider's own value is changed by keys and by the
        // mouse, and values must lag behind until the commit.
        EmulatedM34WQ rig;
        testing::AlertLog alerts;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), alerts.recorder());
        QSignalSpy finished(&delegate, &AppDelegate::operationFinished);
        QSignalSpy refreshed(&delegate, &AppDelegate::refreshed);
        delegate.values = {{"brightness", 40}};
        delegate.menuNeedsUpdate();
        SliderView* row = findSlider(delegate.menu, "Brightness");
        QVERIFY(row);
        QSlider& slider = *row->slider();

        // Right adds 1 and PageUp adds 10, taking 40 to 51. These steps are not yet settled when
        // the drag starts.
        QTest::keyClick(&slider, Qt::Key_Right);
        QTest::keyClick(&slider, Qt::Key_PageUp);
        QCOMPARE(slider.value(), 51);
        // The press lands at the position at() gives for 51, so grabbing the handle does not
        // itself move the value.
        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, 51));
        for (const int step : {55, 62, 70}) {
            QTest::mouseMove(&slider, at(slider, step));
        }
        // During the drag the label follows the slider, while values stays at 40 and nothing is
        // busy.
        QCOMPARE(row->label()->text(), QStringLiteral("Brightness: %1").arg(slider.value()));
        QCOMPARE(delegate.values, (State{{"brightness", 40}}));
        QVERIFY(!delegate.busy);

        // Releasing is the single commit point. The pending key steps are dropped, not sent as a
        // second change.
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, 70));

        const int released = slider.value();
        // A one-step tolerance allows for rounding from pixel position to value.
        QVERIFY(qAbs(released - 70) <= 1);
        QCOMPARE(delegate.values, (State{{"brightness", released}}));
        QVERIFY(delegate.busy);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
        // Waits for the refresh too, so the final values check sees what the monitor read back.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, kWorkTimeoutMs);
        const auto sets = rig.sets();
        // Exactly one write: the released value on VCP feature 0x10.
        QCOMPARE(sets.size(), std::size_t{1});
        QCOMPARE(sets[0].feature, emulator::vcpFeature(0x10));
        QCOMPARE(sets[0].value, released);
        QCOMPARE(delegate.values.at("brightness"), released);
        QVERIFY(alerts.calls.empty());
    }

    // The wheel over a slider row moves it and its label at once; where the wheel stops is
    // stored and changed on the monitor once, after the steps have settled.
    void sliderRowCommitsTheWheelOnceSettled() {
        // Brightness starts at 80. The label is expected to move with each notch, while the commit
        // waits for settling.
        EmulatedM34WQ rig;
        testing::AlertLog alerts;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), alerts.recorder());
        QSignalSpy finished(&delegate, &AppDelegate::operationFinished);
        delegate.values = {{"brightness", 80}};
        delegate.menuNeedsUpdate();
        SliderView* row = findSlider(delegate.menu, "Brightness");
        QVERIFY(row);
        // A zero settle interval ends settling on the next turn of the event loop, so the test
        // does not wait on a real delay.
        row->setSettleInterval(std::chrono::milliseconds(0));
        QSlider& slider = *row->slider();

        for (int notch = 0; notch < 5; ++notch) {
            const QPointF centre = slider.rect().center();
            // An angle delta of 120 is one standard wheel notch. Five notches move 80 to 85, one
            // step each.
            QWheelEvent wheel(centre, slider.mapToGlobal(centre), {}, {0, 120}, Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&slider, &wheel);
        }
        // The label reads 85 immediately, while values and busy still show no commit.
        QCOMPARE(row->label()->text(), QStringLiteral("Brightness: 85"));
        QCOMPARE(delegate.values, (State{{"brightness", 80}}));
        QVERIFY(!delegate.busy);

        // qWaitFor keeps processing events until the row reports it has stopped settling. The
        // commit happens then.
        QVERIFY(QTest::qWaitFor([&] { return !row->settling(); }, kWorkTimeoutMs));
        // The settled value is stored and a change starts. One write of 85 follows, and the
        // monitor reports 85.
        QCOMPARE(delegate.values, (State{{"brightness", 85}}));
        QVERIFY(delegate.busy);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
        const auto sets = rig.sets();
        QCOMPARE(sets.size(), std::size_t{1});
        QCOMPARE(sets[0].feature, emulator::vcpFeature(0x10));
        QCOMPARE(sets[0].value, 85);
        QCOMPARE(rig.monitor->reported(emulator::vcpFeature(0x10)), std::optional<uint16_t>(85));
        QVERIFY(alerts.calls.empty());
    }

    // A slider row whose value is not known (right after launch, or a row the last refresh
    // could not read) reads "?" and commits nothing, whatever the mouse does to it.
    void unknownSliderCommitsNothing_data() {
        // Either no values at all, or every value except volume, as when a refresh could not read
        // that row.
        QTest::addColumn<State>("values");
        QTest::newRow("right after launch") << State{};
        State unread = kAllValues;
        unread.erase("volume");
        QTest::newRow("row not read") << unread;
    }
    void unknownSliderCommitsNothing() {
        QFETCH(State, values);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        QSignalSpy finished(&delegate, &AppDelegate::operationFinished);
        QSignalSpy refreshed(&delegate, &AppDelegate::refreshed);
        delegate.values = values;
        delegate.menuNeedsUpdate();
        SliderView* row = findSlider(delegate.menu, "Volume");
        QVERIFY(row);
        QSlider& slider = *row->slider();
        // The label reads "?" because volume has no stored value.
        QCOMPARE(row->label()->text(), QStringLiteral("Volume: ?"));

        // A click, then a press-drag-release to 70. None of these may store a value or start a
        // change.
        QTest::mouseClick(&slider, Qt::LeftButton, {}, at(slider, 0));
        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, 10));
        QTest::mouseMove(&slider, at(slider, 70));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, 70));

        QCOMPARE(delegate.values, values);
        QVERIFY(!delegate.busy);
        // Work runs in order: had a change been submitted, it would end before this refresh.
        delegate.refresh();
        // The queued refresh is reported only after any earlier work, so no finished signal and no
        // set are expected.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, kWorkTimeoutMs);
        QCOMPARE(finished.size(), 0);
        QVERIFY(rig.sets().empty());
    }

    // A long cause is broken at spaces into lines no wider than the menu's other rows, so the
    // not-found menu does not stretch across the screen; a word too long for a line stands
    // alone on one.
    void longCauseIsWrapped() {
        // The width of the full menu is measured first, as the limit for the wrapped lines.
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        delegate.menuNeedsUpdate();
        const int fullWidth = delegate.menu->sizeHint().width();
        delegate.found = false;
        // The path is one word, 80 digits longer than the prefix, too wide to share a line with
        // anything.
        const QString path = QStringLiteral("/dev/i2c-") + QString(80, u'7');
        const QString cause =
            "Cannot open " + path +
            ": Permission denied. Bipanel's udev rule (60-bipanel-i2c.rules) gives access to "
            "group i2c: join it with \"sudo usermod -aG i2c $USER\", then log out and in again.";
        delegate.notFoundCause = cause.toStdString();

        delegate.menuNeedsUpdate();

        // The not-found line comes first, followed by one disabled action per wrapped line of the
        // cause, up to the separator.
        const QList<QAction*> actions = delegate.menu->actions();
        QCOMPARE(actions.first()->text(), QStringLiteral("M34WQ not found"));
        QStringList lines;
        // Stops at the first separator, which ends the cause's lines.
        for (qsizetype i = 1; !actions[i]->isSeparator(); ++i) {
            QVERIFY(!actions[i]->isEnabled());
            lines << actions[i]->text();
        }
        // Joining the lines with single spaces gives back the whole cause. Wrapping therefore
        // breaks only at spaces and drops no text.
        QCOMPARE(lines.join(' '), cause);
        QVERIFY(lines.size() >= 4);
        // The overlong path, with its colon, stands alone on a line.
        QVERIFY(lines.contains(path + ":"));
        const QFontMetrics metrics = delegate.menu->fontMetrics();
        for (const QString& line : lines) {
            // Only the line holding the path may exceed the full menu's width.
            if (!line.startsWith(path)) {
                QVERIFY2(metrics.horizontalAdvance(line) <= fullWidth, qPrintable(line));
            }
        }
        // After the not-found line and the cause's lines come only the separator and Quit.
        QCOMPARE(describe(delegate.menu).mid(lines.size() + 1),
                 (QStringList{"---", "Quit <Quit>"}));
    }

    // Headers and the busy and not-found lines are inert: the pointer does not highlight
    // them, a click on one does nothing and leaves the menu open, and the keyboard passes
    // over them.
    void inertLines_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("inert");
        // Reached by pressing Down from the top; slider rows without a value are passed over too.
        QTest::addColumn<QStringList>("stops");
        // In the present layout, Down visits only enabled items. It skips headers, separators and
        // the locked slider rows, since no values are set.
        const QString cause = QStringLiteral("the i2c-dev module is not loaded");
        QTest::newRow("present") << false << true << QStringList{"PIP/PBP", "Picture", "System"}
                                 << QStringList{"Turn PBP On", "Second Input: ?", "Picture Mode: ?",
                                                "Gamma: ?"};
        // In the busy and not-found layouts Quit is the only item the keyboard can reach. The
        // second Down still lands on it.
        QTest::newRow("busy") << true << true << QStringList{"Changing setting\u2026"}
                              << QStringList{"Quit", "Quit"};
        QTest::newRow("not found") << false << false << QStringList{"M34WQ not found", cause}
                                   << QStringList{"Quit", "Quit"};
    }
    // Every layout also carries the cause text. Only the not-found layout shows it, as its second
    // inert line.
    void inertLines() {
        QFETCH(bool, busy);
        QFETCH(bool, found);
        QFETCH(QStringList, inert);
        QFETCH(QStringList, stops);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.busy = busy;
        delegate.found = found;
        delegate.notFoundCause = "the i2c-dev module is not loaded";
        delegate.menuNeedsUpdate();
        QMenu& menu = *delegate.menu;
        QSignalSpy triggered(&menu, &QMenu::triggered);
        // The menu must be on screen before pointer and key events can reach it.
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));

        for (const QString& line : inert) {
            QAction* action = find(&menu, {line});
            QVERIFY2(action, qPrintable(line));
            const QPoint centre = menu.actionGeometry(action).center();
            QTest::mouseMove(&menu, centre);
            // Hovering must not make an inert line the active action.
            QVERIFY2(menu.activeAction() != action, qPrintable(line));
            // A click must leave the menu open and trigger nothing.
            QTest::mouseClick(&menu, Qt::LeftButton, {}, centre);
            QVERIFY2(menu.isVisible(), qPrintable(line));
            QCOMPARE(triggered.size(), 0);
        }

        // Clears the highlight left by the hovering, so the Down presses start from the top.
        menu.setActiveAction(nullptr);
        QStringList reached;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QTest::keyClick(&menu, Qt::Key_Down);
            reached << (menu.activeAction() ? menu.activeAction()->text() : QString());
        }
        QCOMPARE(reached, stops);
        menu.hide();
    }

    // The keyboard follows the highlight: after a click on one slider row, Right moves the row
    // under the pointer and only it; Down onto a slider row highlights it and gives it the
    // focus, shown as such, and Down goes on past it.
    void keyboardFollowsTheHighlight() {
        // All values are known, so every slider row is enabled. Brightness starts at 75, contrast
        // at 50 and volume at 30.
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        delegate.menuNeedsUpdate();
        QMenu& menu = *delegate.menu;
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // Finds a slider row's action by its SliderView title, so the test can hover it and
        // compare the menu's active action.
        const auto actionOf = [&](const QString& title) {
            for (QAction* action : menu.actions()) {
                if (const SliderView* row = sliderIn(action); row && row->title() == title) {
                    return action;
                }
            }
            return static_cast<QAction*>(nullptr);
        };
        QSlider& brightness = *findSlider(&menu, "Brightness")->slider();
        QSlider& contrast = *findSlider(&menu, "Contrast")->slider();
        QSlider& volume = *findSlider(&menu, "Volume")->slider();

        // Clicking brightness at its own value gives it the focus without changing it.
        QTest::mouseClick(&brightness, Qt::LeftButton, {}, at(brightness, 75));
        QTest::mouseMove(&menu, menu.actionGeometry(actionOf("Volume")).center());
        QCOMPARE(menu.activeAction(), actionOf("Volume"));
        // Keys go to the menu's window. Right must move the hovered Volume row from 30 to 31, not
        // the Brightness row clicked earlier.
        QTest::keyClick(menu.windowHandle(), Qt::Key_Right);
        QCOMPARE(volume.value(), 31);
        QCOMPARE(brightness.value(), 75);

        QTest::mouseMove(&menu, menu.actionGeometry(actionOf("Brightness")).center());
        QTest::keyClick(menu.windowHandle(), Qt::Key_Right);
        QCOMPARE(brightness.value(), 76);
        // Captured before Contrast gains the focus, to show that the focus changes how it is
        // drawn.
        const QImage contrastUnfocused = contrast.grab().toImage();
        // Down moves from Brightness to the next item, Contrast, and hands it the keyboard focus.
        QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
        QCOMPARE(menu.activeAction(), actionOf("Contrast"));
        QCOMPARE(QApplication::focusWidget(), &contrast);
        QVERIFY(contrast.grab().toImage() != contrastUnfocused);  // the focus shows
        QTest::keyClick(menu.windowHandle(), Qt::Key_Right);
        QCOMPARE(contrast.value(), 51);
        QCOMPARE(brightness.value(), 76);
        // The two presses pass Sharpness and land on Gamma. Gamma is not a slider, so the focus
        // leaves the sliders, and volume keeps its value.
        QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
        QTest::keyClick(menu.windowHandle(), Qt::Key_Down);
        QCOMPARE(menu.activeAction(), find(&menu, {"Gamma"}));
        QVERIFY(!qobject_cast<QSlider*>(QApplication::focusWidget()));
        QCOMPARE(volume.value(), 31);
        menu.hide();
    }

    // A state published while the menu is open shows in it at once, in the same items; a slider
    // being dragged keeps the user's value. A closed menu is left for its next build.
    void openMenuUpdatesInPlace() {
        // The state is published while Contrast is mid-drag from 50 towards 80.
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        delegate.pbpMode = 0;
        delegate.menuNeedsUpdate();
        QMenu& menu = *delegate.menu;
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        SliderView* brightness = findSlider(&menu, "Brightness");
        QSlider& contrast = *findSlider(&menu, "Contrast")->slider();
        QTest::mousePress(&contrast, Qt::LeftButton, {}, at(contrast, 50));
        QTest::mouseMove(&contrast, at(contrast, 80));

        // Contrast gets 10 while it is being dragged. The dragged value must win.
        delegate.values["brightness"] = 40;
        delegate.values["contrast"] = 10;
        delegate.values["color-temp"] = 0;
        delegate.values["osd-time"] = 5;
        delegate.pbpMode = 2;
        // Updates the rows of the open menu in place, without a rebuild.
        delegate.updateOpenMenu();

        // It is the same SliderView object, now with the new label.
        QCOMPARE(findSlider(&menu, "Brightness"), brightness);
        QCOMPARE(brightness->label()->text(), QStringLiteral("Brightness: 40"));
        // The dragged slider stays near 80 and ignores the published 10.
        QVERIFY(qAbs(contrast.value() - 80) <= 1);
        const QStringList lines = describe(&menu);
        for (const QString& line :
             {QStringLiteral("Turn PBP Off (on)"),
              QStringLiteral("Color Temperature: Cool {*Cool | Normal | Warm | User Define}"),
              QStringLiteral("  Display Time: 30 s {5 s | 10 s | 15 s | 20 s | 25 s | *30 s}")}) {
            QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
        }
        // The drag is released only after the checks, so the update above landed during the drag.
        QTest::mouseRelease(&contrast, Qt::LeftButton, {}, at(contrast, 80));

        // Once the menu is hidden, an update must not touch the rows. The label still reads 40.
        menu.hide();
        delegate.values["brightness"] = 7;
        delegate.updateOpenMenu();
        QCOMPARE(brightness->label()->text(), QStringLiteral("Brightness: 40"));
    }

    // The inert lines read like the other items' text, not greyed out: the darkest ink of a
    // header is as dark as that of an enabled item.
    void inertLinesStayReadable() {
        // Built with no values, so the menu holds the headers and the "Turn PBP On" item to
        // compare.
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.menuNeedsUpdate();
        QMenu& menu = *delegate.menu;
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage image = menu.grab().toImage();
        // Returns the lowest gray level within the item's rectangle of the grabbed image, where
        // 255 is white.
        const auto darkest = [&](const QString& title) {
            const QRect rect = menu.actionGeometry(find(&menu, {title}));
            int found = 255;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    found = std::min(found, qGray(image.pixel(x, y)));
                }
            }
            return found;
        };
        // Under 128 means the item drew some dark text.
        const int item = darkest("Turn PBP On");
        QVERIFY(item < 128);  // something was drawn
        // Each header's darkest pixel may be at most 32 levels lighter than the item's. A
        // greyed-out header would fail this.
        for (const char* header : {"PIP/PBP", "Picture", "System"}) {
            QVERIFY2(darkest(header) <= item + 32, qPrintable(QStringLiteral("%1: %2 against %3")
                                                                  .arg(header)
                                                                  .arg(darkest(header))
                                                                  .arg(item)));
        }
        menu.hide();
    }

    // The quit keys shown next to Quit work while the menu is open, also from a submenu.
    void quitKeysWorkInTheOpenMenu_data() {
        // path lists the submenus to open before the keys are pressed. An empty path means the
        // main menu.
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("path");  // submenus opened before the keys are pressed
        QTest::newRow("main menu") << false << QStringList{};
        QTest::newRow("in Quick Switch, Up") << false << QStringList{"Quick Switch", "Up"};
        QTest::newRow("in Gamma") << false << QStringList{"Gamma"};
        QTest::newRow("busy") << true << QStringList{};
    }
    // Ctrl+Q must trigger Quit and end the event loop with status 0. It must do so from whichever
    // popup is active, including a nested submenu and the busy layout.
    void quitKeysWorkInTheOpenMenu() {
        QFETCH(bool, busy);
        QFETCH(QStringList, path);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.busy = busy;
        delegate.menuNeedsUpdate();
        QMenu* menu = delegate.menu;
        QAction* quit = find(menu, {"Quit"});
        QVERIFY(quit);
        QVERIFY(!quit->shortcut().isEmpty());
        QSignalSpy quitting(quit, &QAction::triggered);

        // Both are filled inside the timer callback and read once exec has returned.
        QWidget* pressedIn = nullptr;
        QMenu* deepest = menu;
        // Runs once the event loop started by exec below is running, so the menu opens and the
        // keys arrive inside that loop.
        QTimer::singleShot(0, menu, [&] {
            menu->popup(QPoint(20, 20));
            for (const QString& title : path) {
                QAction* holder = find(deepest, {title});
                deepest->setActiveAction(holder);  // opens its submenu
                deepest = QMenu::menuInAction(holder);
            }
            // The key press goes to whichever popup Qt reports as active, which should be the
            // deepest submenu opened.
            pressedIn = QApplication::activePopupWidget();
            QTest::keyClick(pressedIn, Qt::Key_Q, Qt::ControlModifier);
        });
        QTimer guard;  // fires only when the keys fail to end the loop
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        guard.start(kWorkTimeoutMs);

        // Returning 0 means Quit ended the loop. The guard would return 1 instead.
        QCOMPARE(QApplication::exec(), 0);
        // The keys must have reached the innermost submenu, not only the main menu.
        QCOMPARE(pressedIn, deepest);
        QCOMPARE(quitting.size(), 1);
        menu->hide();
    }

    // In the open menu, a slider row's label starts where the other items' text starts, and
    // its line is as tall as the menu's font needs.
    void sliderLabelsAlignWithItemText_data() {
        // 0 keeps the menu's default font. The others set its point size before the build.
        QTest::addColumn<qreal>("points");
        QTest::newRow("default font") << qreal(0);
        QTest::newRow("11 pt") << qreal(11);
        QTest::newRow("16 pt") << qreal(16);
    }
    void sliderLabelsAlignWithItemText() {
        QFETCH(qreal, points);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        QMenu& menu = *delegate.menu;
        // The font is set before the build, so the slider rows are made with it.
        if (points > 0) {
            QFont font = menu.font();
            font.setPointSizeF(points);
            menu.setFont(font);
        }
        delegate.menuNeedsUpdate();
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage image = menu.grab().toImage();
        // The first column from the left inside `rect`, past the menu's frame, with a pixel
        // darker than the menu's background.
        const int frame = menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu);
        // Background is sampled just inside the top-right of the rectangle. Ink is any pixel more
        // than 96 gray levels darker. The scan starts past the frame and goes by columns, so it
        // returns the leftmost column with ink, or -1 if there is none.
        const auto inkStart = [&](const QRect& rect) {
            const int background = qGray(image.pixel(rect.right() - 1, rect.top() + 1));
            for (int x = std::max(rect.left(), frame + 1); x <= rect.right(); ++x) {
                for (int y = rect.top(); y <= rect.bottom(); ++y) {
                    if (qGray(image.pixel(x, y)) < background - 96) {
                        return x;
                    }
                }
            }
            return -1;
        };
        // "Second Input: HDMI 2" and "Brightness: 75": S and B start their glyphs alike.
        const int itemText = inkStart(menu.actionGeometry(find(&menu, {"Second Input"})));
        // Uses the same font and the same first letter shape as the item above, so the two ink
        // starts can be compared.
        const SliderView* row = findSlider(&menu, "Brightness");
        QVERIFY(row);
        // The label's geometry is relative to its SliderView. Shifting it by the row's position
        // puts it in the coordinates used by the menu's image.
        const QRect label = row->label()->geometry().translated(row->pos());
        const int labelText = inkStart(label);
        QVERIFY(itemText > 0);
        // Allows one pixel of difference between where the label's text starts and where the
        // items' text starts.
        QVERIFY2(
            qAbs(labelText - itemText) <= 1,
            qPrintable(QStringLiteral("label at %1, items at %2").arg(labelText).arg(itemText)));
        // The label must be at least one font line tall and use the menu's point size.
        QVERIFY(row->label()->height() >= QFontMetrics(row->label()->font()).height());
        QCOMPARE(row->label()->font().pointSizeF(), menu.font().pointSizeF());
        menu.hide();
    }

    // A submenu of a submenu never opens over the main menu, whichever side of the screen the
    // menu stands at: on the right edge the first submenu opens leftwards, and the next one
    // follows it instead of opening back over the main menu's rows.
    void thirdLevelKeepsOffTheMainMenu_data() {
        QTest::addColumn<bool>("atRightEdge");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("right edge, Quick Switch, Up") << true << QStringList{"Quick Switch", "Up"};
        QTest::newRow("right edge, Quick Switch, Left")
            << true << QStringList{"Quick Switch", "Left"};
        QTest::newRow("right edge, OSD, Display Time")
            << true << QStringList{"OSD", "Display Time"};
        QTest::newRow("left edge, Quick Switch, Up") << false << QStringList{"Quick Switch", "Up"};
        QTest::newRow("left edge, OSD, Transparency")
            << false << QStringList{"OSD", "Transparency"};
    }
    // The menu is placed against the left or right edge of the primary screen. The path's submenus
    // are then opened, and the deepest one must not overlap the main menu.
    void thirdLevelKeepsOffTheMainMenu() {
        QFETCH(bool, atRightEdge);
        QFETCH(QStringList, path);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        QMenu& menu = *delegate.menu;
        delegate.menuNeedsUpdate();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // On the right edge, x is chosen so the menu's right side touches the screen's right side.
        const int x = atRightEdge ? screen.right() + 1 - menu.sizeHint().width() : screen.left();
        menu.popup(QPoint(x, screen.top() + 40));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));

        QMenu* open = &menu;
        std::vector<QMenu*> chain;
        for (const QString& title : path) {
            // Each title is found in the menu opened last. The chain keeps every level that
            // opened.
            QAction* holder = find(open, {title});
            open->setActiveAction(holder);  // opens its submenu
            open = QMenu::menuInAction(holder);
            QVERIFY(open->isVisible());
            chain.push_back(open);
        }

        // Only the last level is checked, both against the main menu's geometry and against the
        // screen's available area.
        const QRect third = chain.back()->geometry();
        QVERIFY2(!third.intersects(menu.geometry()),
                 qPrintable(QStringLiteral("third level at x %1..%2, main menu at x %3..%4")
                                .arg(third.left())
                                .arg(third.right())
                                .arg(menu.geometry().left())
                                .arg(menu.geometry().right())));
        QVERIFY(screen.contains(third));
        menu.hide();
    }

    // Quit ends the event loop with status 0, from every variant of the menu.
    void quitEndsTheProgram_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("found");
        QTest::newRow("present") << false << true;
        QTest::newRow("busy") << true << true;
        QTest::newRow("not found") << false << false;
    }
    // Quit is triggered from inside the event loop. The guard exits with 1 if that does not end
    // the loop in time.
    void quitEndsTheProgram() {
        QFETCH(bool, busy);
        QFETCH(bool, found);
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.busy = busy;
        delegate.found = found;
        delegate.menuNeedsUpdate();
        QAction* quit = find(delegate.menu, {"Quit"});
        QVERIFY(quit);

        // A zero-delay single shot fires only once exec below is running the loop that Quit has to
        // end.
        QTimer::singleShot(0, quit, &QAction::trigger);
        QTimer guard;  // fires only when Quit fails to end the loop
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        guard.start(kWorkTimeoutMs);
        QCOMPARE(QApplication::exec(), 0);
    }
};

}  // namespace bipanel

// Creates the application object needed by widgets and runs every slot of the test object.
QTEST_MAIN(bipanel::StatusMenuTest)
#include "status_menu_test.moc"
