// The status menu exported over D-Bus, from a controller with an emulated monitor: the layout a
// host gets holds every row of Bipanel's own menu with the same texts and marks; a host's click
// changes the monitor as the Qt menu's items do; hosts are told when the state shown changes;
// and the item serves it all on a session bus under its Menu property.

#include "tray/dbus_menu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "catalogue/settings.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"
#include "support/private_session_bus.h"
#include "support/tray_test_support.h"
#include "tray/status_notifier_item.h"

using State = std::map<std::string, int64_t>;
Q_DECLARE_METATYPE(State)

namespace bipanel {
namespace {

using testing::EmulatedM34WQ;
using testing::kAllValues;
using testing::PrivateBus;

constexpr int kWorkTimeoutMs = 30'000;  // the ddc thread, under a sanitizer

QString prop(const DBusMenuLayout& item, const char* name) {
    return item.properties.value(QString::fromLatin1(name)).toString();
}

bool isRadio(const DBusMenuLayout& item) {
    return prop(item, "toggle-type") == QLatin1String("radio");
}

// One line per item: "---" a separator, "Text (inert)" a disabled item, "Text (on)"/"(off)" a
// check mark, "Title: Label {a | *b}" a submenu of radio entries (* marked; "disabled" after it
// when it cannot be opened), "Name >" a submenu of other items followed by them indented,
// "<Control+q>" a shortcut.
void describe(const DBusMenuLayout& parent, const QString& indent, QStringList& lines) {
    for (const DBusMenuLayout& item : parent.children) {
        if (prop(item, "type") == QLatin1String("separator")) {
            lines << indent + QStringLiteral("---");
            continue;
        }
        QString line = prop(item, "label");
        const bool enabled = item.properties.value(QStringLiteral("enabled"), true).toBool();
        if (prop(item, "children-display") == QLatin1String("submenu")) {
            if (!item.children.isEmpty() &&
                std::all_of(item.children.begin(), item.children.end(), isRadio)) {
                QStringList entries;
                for (const DBusMenuLayout& entry : item.children) {
                    const bool marked = entry.properties.value("toggle-state") == 1;
                    entries << (marked ? QStringLiteral("*") : QString()) + prop(entry, "label");
                }
                line += QStringLiteral(" {") + entries.join(QStringLiteral(" | ")) +
                        QStringLiteral("}") + (enabled ? QString() : QStringLiteral(" disabled"));
                lines << indent + line;
            } else {
                lines << indent + line + QStringLiteral(" >");
                describe(item, indent + QStringLiteral("  "), lines);
            }
            continue;
        }
        if (prop(item, "toggle-type") == QLatin1String("checkmark")) {
            line += item.properties.value("toggle-state") == 1 ? QStringLiteral(" (on)")
                                                               : QStringLiteral(" (off)");
        }
        if (!enabled) {
            line += QStringLiteral(" (inert)");
        }
        if (const QVariant keys = item.properties.value(QStringLiteral("shortcut"));
            keys.isValid()) {
            for (const QStringList& keyList : qdbus_cast<QList<QStringList>>(keys)) {
                line += QStringLiteral(" <") + keyList.join(u'+') + QStringLiteral(">");
            }
        }
        lines << indent + line;
    }
}

DBusMenuLayout layoutOf(DBusMenu& menu, int parent = 0, int depth = -1,
                        const QStringList& names = {}) {
    DBusMenuLayout layout;
    menu.getLayout(parent, depth, names, layout);
    return layout;
}

QStringList describe(DBusMenu& menu) {
    QStringList lines;
    describe(layoutOf(menu), QString(), lines);
    return lines;
}

// Every id in the layout below `parent`, the parent's own included.
void collectIds(const DBusMenuLayout& parent, QList<int>& ids) {
    ids << parent.id;
    for (const DBusMenuLayout& item : parent.children) {
        collectIds(item, ids);
    }
}

// The texts of Bipanel's own menu, in order, a submenu's indented under it; a slider row gives
// its label.
void texts(const QMenu* menu, const QString& indent, QStringList& lines) {
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines << indent + QStringLiteral("---");
        } else if (const auto* row = qobject_cast<const QWidgetAction*>(action)) {
            lines << indent + qobject_cast<SliderView*>(row->defaultWidget())->label()->text();
        } else {
            lines << indent + action->text();
            if (const QMenu* submenu = QMenu::menuInAction(action)) {
                texts(submenu, indent + QStringLiteral("  "), lines);
            }
        }
    }
}

// The same of the exported menu, leaving out the values a slider row's submenu offers.
void texts(const DBusMenuLayout& parent, const QString& indent, QStringList& lines) {
    for (const DBusMenuLayout& item : parent.children) {
        if (prop(item, "type") == QLatin1String("separator")) {
            lines << indent + QStringLiteral("---");
            continue;
        }
        lines << indent + prop(item, "label");
        bool values = !item.children.isEmpty();
        for (const DBusMenuLayout& child : item.children) {
            bool number = false;
            prop(child, "label").toLongLong(&number);
            values = values && number && isRadio(child);
        }
        if (!values) {
            texts(item, indent + QStringLiteral("  "), lines);
        }
    }
}

// The id of the item reached by following labels: a submenu by its label before ": ", anything
// else by its whole label; 0 when there is none.
int idOf(const DBusMenuLayout& root, const QStringList& path) {
    const DBusMenuLayout* at = &root;
    for (const QString& title : path) {
        const DBusMenuLayout* next = nullptr;
        for (const DBusMenuLayout& item : at->children) {
            const QString label = prop(item, "label");
            if (label == title || label.startsWith(title + QStringLiteral(": "))) {
                next = &item;
                break;
            }
        }
        if (!next) {
            return 0;
        }
        at = next;
    }
    return at->id;
}

// A host that keeps its drawn items from one layout to the next as GNOME 43's AppIndicator
// extension does (dbusMenu.js, DBusClient._doLayoutUpdate): for each item of the new layout in
// order, an id it had is moved to that place in its list of ids, a new one is inserted at that
// index in both its list and the drawn menu, and the ids left over are removed from both. The
// move never reaches the drawn menu: the handlers of "child-moved" take their arguments in
// another order than the signal gives them and find nothing to move.
struct IndexPlacingHost {
    std::map<int, std::vector<int>> known;  // id -> the children's ids as the host holds them
    std::map<int, std::vector<int>> drawn;  // id -> the children's ids as its menu shows them

    void take(const DBusMenuLayout& item) {
        std::vector<int> ids;
        for (const DBusMenuLayout& child : item.children) {
            take(child);
            ids.push_back(child.id);
        }
        if (!known.count(item.id)) {
            known[item.id] = drawn[item.id] = ids;
            return;
        }
        std::vector<int>& model = known[item.id];
        std::vector<int>& view = drawn[item.id];
        std::vector<int> left = model;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto at = std::find(left.begin(), left.end(), ids[i]);
            if (at != left.end()) {
                left.erase(at);
                model.erase(std::find(model.begin(), model.end(), ids[i]));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(i), ids[i]);
            } else {
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(i), ids[i]);
                view.insert(view.begin() + static_cast<std::ptrdiff_t>(std::min(i, view.size())),
                            ids[i]);
            }
        }
        for (const int gone : left) {
            model.erase(std::find(model.begin(), model.end(), gone));
            view.erase(std::find(view.begin(), view.end(), gone));
        }
    }

    // The items whose drawn children are not in the layout's order.
    QStringList misdrawn(const DBusMenuLayout& item) const {
        QStringList wrong;
        std::vector<int> ids;
        for (const DBusMenuLayout& child : item.children) {
            wrong << misdrawn(child);
            ids.push_back(child.id);
        }
        if (drawn.at(item.id) != ids) {
            wrong << (item.id == 0 ? QStringLiteral("the menu") : prop(item, "label"));
        }
        return wrong;
    }
};

// A controller as the tray runs it, with the item on a bus that is not there: the exported menu
// is made and kept current, but nothing is served.
struct Exported {
    EmulatedM34WQ rig;
    testing::AlertLog alerts;
    StatusNotifierItem* item =
        new StatusNotifierItem(QDBusConnection(QStringLiteral("absent")), true);
    AppDelegate delegate{rig.bus, rig.time.sleeper(), alerts.recorder(), item};

    // Launched, with the refresh of the launch done and the state then set as given.
    explicit Exported(const State& values = kAllValues, std::optional<int64_t> mode = 2) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("cannot put the tray icon")));
        QSignalSpy refreshed(&delegate, &AppDelegate::refreshed);
        delegate.applicationDidFinishLaunching();
        refreshed.wait(kWorkTimeoutMs);
        delegate.values = values;
        delegate.pbpMode = mode;
        menu().update();
    }
    DBusMenu& menu() { return *item->dbusMenu(); }
};

}  // namespace

// A panel's watcher, as far as an item sees it: what each RegisterStatusNotifierItem named.
class WatcherStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

  public:
    QStringList registered;

  public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }
};

class DBusMenuTest : public QObject {
    Q_OBJECT

  private slots:
    // The bus is started first, while the test is one thread: a fork from a process of many
    // threads is one that the thread sanitizer refuses.
    void initTestCase() {
        daemon_.start();
        registerDBusMenuTypes();
    }

    // The whole exported layout of a present monitor, item by item.
    void fullLayout() {
        Exported exported;
        const QStringList expected{
            "PIP/PBP (inert)",
            "Turn PBP Off (on)",
            "Second Input: HDMI 2 {HDMI 1 | *HDMI 2 | DP}",
            "---",
            "Picture (inert)",
            "Picture Mode: Reader {Standard | FPS | RTS/RPG | Movie | *Reader | sRGB | Custom 1 | "
            "Custom 2 | Custom 3}",
            "Brightness: 75 {0 | 10 | 20 | 30 | 40 | 50 | 60 | 70 | *75 | 80 | 90 | 100}",
            "Contrast: 50 {0 | 10 | 20 | 30 | 40 | *50 | 60 | 70 | 80 | 90 | 100}",
            "Sharpness: 5 {0 | 1 | 2 | 3 | 4 | *5 | 6 | 7 | 8 | 9 | 10}",
            "Gamma: 2.2 {Off | 1.8 | 2.0 | *2.2 | 2.4 | 2.6}",
            "Color Temperature: Warm {Cool | Normal | *Warm | User Define}",
            "Black Equalizer: 10 {0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | *10 | 11 | 12 | 13 | "
            "14 | 15 | 16 | 17 | 18 | 19 | 20}",
            "Low Blue Light: 3 {0 | 1 | 2 | *3 | 4 | 5 | 6 | 7 | 8 | 9 | 10}",
            "Aim Stabilizer Sync: On {Off | *On}",
            "---",
            "System (inert)",
            "Volume: 30 {0 | 10 | 20 | *30 | 40 | 50 | 60 | 70 | 80 | 90 | 100}",
            "LED Indicator: Standby ON {Always ON | Always OFF | *Standby ON}",
            "Quick Switch >",
            "  Up: Aim Stabilizer Sync {*Aim Stabilizer Sync | Black Equalizer | Low Blue Light | "
            "Volume | Input | Contrast | Brightness | Picture Mode}",
            "  Down: Volume {Aim Stabilizer Sync | Black Equalizer | Low Blue Light | *Volume | "
            "Input | Contrast | Brightness | Picture Mode}",
            "  Right: Brightness {Aim Stabilizer Sync | Black Equalizer | Low Blue Light | Volume "
            "| "
            "Input | Contrast | *Brightness | Picture Mode}",
            "  Left: Picture Mode {Aim Stabilizer Sync | Black Equalizer | Low Blue Light | Volume "
            "| "
            "Input | Contrast | Brightness | *Picture Mode}",
            "OSD >",
            "  Display Time: 15 s {5 s | 10 s | *15 s | 20 s | 25 s | 30 s}",
            "  Transparency: 20% {0% | *20% | 40% | 60% | 80%}",
            "Open Bipanel\u2026",
            "---",
            "Quit <Control+q>",
        };
        QCOMPARE(describe(exported.menu()), expected);

        // Each item, separators included, has an id of its own: hosts name items by id.
        QList<int> ids;
        collectIds(layoutOf(exported.menu()), ids);
        QCOMPARE(QSet<int>(ids.begin(), ids.end()).size(), ids.size());
    }

    // Whatever the state, the exported menu has the texts of Bipanel's own, in the same order
    // and submenus, and besides them only the values of the slider rows.
    void sameTextsAsTheQtMenu_data() {
        QTest::addColumn<State>("values");
        QTest::addColumn<std::optional<int64_t>>("mode");
        QTest::addColumn<bool>("busy");
        QTest::newRow("every value known") << kAllValues << std::optional<int64_t>(2) << false;
        QTest::newRow("right after launch") << State{} << std::optional<int64_t>() << false;
        State odd = kAllValues;
        odd["picture-mode"] = 12;
        odd["osd-time"] = -1;
        odd["brightness"] = 33;
        odd.erase("volume");
        QTest::newRow("values outside the options, one unread")
            << odd << std::optional<int64_t>(1) << false;
        QTest::newRow("busy") << kAllValues << std::optional<int64_t>(0) << true;
    }
    void sameTextsAsTheQtMenu() {
        QFETCH(State, values);
        QFETCH(std::optional<int64_t>, mode);
        QFETCH(bool, busy);
        Exported exported(values, mode);
        exported.delegate.busy = busy;
        exported.menu().update();
        exported.delegate.menuNeedsUpdate();

        QStringList qt;
        texts(exported.delegate.menu, QString(), qt);
        QStringList dbus;
        texts(layoutOf(exported.menu()), QString(), dbus);
        // The exported menu alone opens the window: Bipanel's own has the sliders itself.
        QCOMPARE(dbus.removeAll(kOpenWindowText), 1);
        QCOMPARE(dbus, qt);
    }

    // The single-line variants: inert lines, a separator and Quit; the display side's cause of a
    // missing monitor in lines short enough for a panel's menu.
    void singleLineLayouts() {
        Exported exported;
        exported.delegate.busy = true;
        exported.menu().update();
        QCOMPARE(describe(exported.menu()),
                 (QStringList{"Changing setting\u2026 (inert)", "Open Bipanel\u2026", "---",
                              "Quit <Control+q>"}));

        exported.delegate.busy = false;
        exported.delegate.found = false;
        exported.delegate.notFoundCause =
            "no display answers on any I2C bus: load the i2c-dev "
            "module (sudo modprobe i2c-dev) and join the i2c group";
        exported.menu().update();
        const QStringList lines = describe(exported.menu());
        QCOMPARE(lines.first(), QStringLiteral("M34WQ not found (inert)"));
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{"Open Bipanel\u2026", "---", "Quit <Control+q>"}));
        QStringList cause;
        for (const QString& line : lines.mid(1, lines.size() - 4)) {
            QVERIFY2(line.endsWith(QStringLiteral(" (inert)")), qPrintable(line));
            const QString text = line.chopped(8);
            QVERIFY2(text.size() <= 40, qPrintable(text));
            cause << text;
        }
        QVERIFY(cause.size() >= 2);
        QCOMPARE(cause.join(u' '), QString::fromStdString(exported.delegate.notFoundCause));
    }

    // A cause's lines are as long as 40 characters and no longer, a word never split; an
    // underscore in a program's name is doubled, so that hosts show it rather than take it for
    // an access key.
    void causeLines_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a line of exactly 40")
            << QStringLiteral("the bus was held by my_tool (pid 42424), sudo")
            << QStringList{"the bus was held by my__tool (pid 42424),", "sudo"};
        QTest::newRow("a line of 41 moves its last word")
            << QStringLiteral("the bus was held by my_tool (pid 424242), sudo")
            << QStringList{"the bus was held by my__tool (pid", "424242), sudo"};
        QTest::newRow("one word longer than a line")
            << QStringLiteral("see /sys/bus/i2c/devices/i2c-12/name_and_more_of_it now")
            << QStringList{"see", "/sys/bus/i2c/devices/i2c-12/name__and__more__of__it", "now"};
    }
    void causeLines() {
        QFETCH(QString, cause);
        QFETCH(QStringList, lines);
        Exported exported;
        exported.delegate.found = false;
        exported.delegate.notFoundCause = cause.toStdString();
        exported.menu().update();
        const QStringList shown = describe(exported.menu());
        QStringList got;
        // Between the not-found line and the window's row, the separator and Quit.
        for (const QString& line : shown.mid(1, shown.size() - 4)) {
            got << QString(line).remove(QStringLiteral(" (inert)"));
        }
        QCOMPARE(got, lines);
    }

    // Picking a value of a slider row, an option, or the toggle is a change through the
    // controller: the value is stored at once and the monitor written, as by the Qt menu.
    void clickChangesTheMonitor_data() {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("feature");
        QTest::addColumn<int>("value");
        QTest::newRow("a step of a 0..100 slider")
            << QStringList{"Brightness", "80"} << "brightness" << 0x10 << 80;
        QTest::newRow("a value of a 0..10 slider")
            << QStringList{"Sharpness", "9"} << "sharpness" << 0x87 << 9;
        QTest::newRow("the marked value again")
            << QStringList{"Contrast", "50"} << "contrast" << 0x12 << 50;
        QTest::newRow("an option in a named submenu")
            << QStringList{"OSD", "Transparency", "60%"} << "osd-transparency" << -1 << 3;
    }
    void clickChangesTheMonitor() {
        QFETCH(QStringList, path);
        QFETCH(QString, id);
        QFETCH(int, feature);
        QFETCH(int, value);
        Exported exported;
        QSignalSpy finished(&exported.delegate, &AppDelegate::operationFinished);
        exported.rig.monitor->clearRequests();
        const int item = idOf(layoutOf(exported.menu()), path);
        QVERIFY(item > 0);

        exported.menu().handleEvent(item, QStringLiteral("clicked"), QDBusVariant(QVariant(0)), 0);

        QCOMPARE(exported.delegate.values.at(id.toStdString()), value);
        QVERIFY(exported.delegate.busy);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
        const auto sets = exported.rig.sets();
        QCOMPARE(sets.size(), std::size_t{1});
        if (feature >= 0) {  // else a conversion stands between the value and the monitor
            QCOMPARE(sets[0].feature, emulator::vcpFeature(static_cast<uint8_t>(feature)));
            QCOMPARE(static_cast<int>(sets[0].value), value);
        }
        QVERIFY(exported.alerts.calls.empty());
    }

    // Headers, lines, submenus and unknown ids do nothing when clicked; the toggle turns PBP on.
    void clickOnOtherItems() {
        Exported exported(kAllValues, 0);
        exported.rig.monitor->clearRequests();
        const DBusMenuLayout layout = layoutOf(exported.menu());
        for (const QStringList& path :
             {QStringList{"Picture"}, QStringList{"Brightness"}, QStringList{"Quick Switch"}}) {
            const int item = idOf(layout, path);
            QVERIFY(item > 0);
            exported.menu().handleEvent(item, QStringLiteral("clicked"), {}, 0);
        }
        exported.menu().handleEvent(9999, QStringLiteral("clicked"), {}, 0);
        QVERIFY(!exported.delegate.busy);

        QSignalSpy finished(&exported.delegate, &AppDelegate::operationFinished);
        exported.menu().handleEvent(idOf(layout, {"Turn PBP On"}), QStringLiteral("clicked"), {},
                                    0);
        QVERIFY(exported.delegate.busy);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
        QCOMPARE(exported.delegate.pbpMode, std::optional<int64_t>(2));
        QVERIFY(!exported.rig.sets().empty());
    }

    // The window row asks for the control window and changes nothing; so does the host's
    // activation of an item that is a menu, while its context-menu call does nothing.
    void windowRowAndActivation() {
        Exported exported(kAllValues, 0);
        exported.rig.monitor->clearRequests();
        QSignalSpy fromMenu(&exported.menu(), &DBusMenu::windowRequested);
        const DBusMenuLayout layout = layoutOf(exported.menu());
        exported.menu().handleEvent(idOf(layout, {kOpenWindowText}), QStringLiteral("clicked"), {},
                                    0);
        QCOMPARE(fromMenu.size(), 1);
        QVERIFY(!exported.delegate.busy);

        EmulatedM34WQ rig;
        auto* item = new StatusNotifierItem(QDBusConnection(QStringLiteral("absent")), true);
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {}, item);
        item->exportMenu(delegate);
        QSignalSpy requested(item, &TrayItem::windowRequested);
        QSignalSpy clicked(item, &TrayItem::clicked);
        item->hostActivated(0, 0);
        item->hostClicked(0, 0);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(clicked.size(), 0);
        item->dbusMenu()->handleEvent(idOf(layoutOf(*item->dbusMenu()), {kOpenWindowText}),
                                      QStringLiteral("clicked"), {}, 0);
        QCOMPARE(requested.size(), 2);
        QVERIFY(rig.sets().empty());
    }

    // Hosts are told of every change of the state shown: a change of the items themselves with
    // a new revision, one of texts or marks only with the properties that changed; the next
    // layout shows it. The same state tells them nothing.
    void hostsAreToldOfChanges() {
        Exported exported;
        DBusMenu& menu = exported.menu();
        QSignalSpy layoutUpdated(&menu, &DBusMenu::LayoutUpdated);
        QSignalSpy propertiesUpdated(&menu, &DBusMenu::ItemsPropertiesUpdated);
        const int led = idOf(layoutOf(menu), {"LED Indicator"});
        const int alwaysOff = idOf(layoutOf(menu), {"LED Indicator", "Always OFF"});

        // A refresh that finds what the menu shows already.
        QVERIFY(!menu.update());
        emit exported.delegate.refreshed();
        QCOMPARE(layoutUpdated.size() + propertiesUpdated.size(), 0);

        // An option changed elsewhere (the command line), seen by the next refresh: new texts and
        // marks on the same items.
        exported.delegate.values["led"] = 1;
        emit exported.delegate.refreshed();
        QCOMPARE(layoutUpdated.size(), 0);
        QCOMPARE(propertiesUpdated.size(), 1);
        const auto updated = propertiesUpdated.first().at(0).value<QList<DBusMenuItem>>();
        std::map<int, QVariantMap> byId;
        for (const DBusMenuItem& item : updated) {
            byId[item.id] = item.properties;
        }
        QCOMPARE(byId[led].value("label").toString(), QStringLiteral("LED Indicator: Always OFF"));
        QCOMPARE(byId[alwaysOff].value("toggle-state").toInt(), 1);
        QCOMPARE(byId.size(), std::size_t{3});  // the row, the entry marked, the entry unmarked
        QVERIFY(describe(menu).contains(
            QStringLiteral("LED Indicator: Always OFF {Always ON | *Always OFF | Standby ON}")));

        // A slider's value between its steps brings an entry of its own: a new layout, with the
        // same ids for what stays, and their new texts and marks told as well, for hosts that
        // read only the items' types from a layout.
        const uint revision = menu.revision();
        const int volume = idOf(layoutOf(menu), {"Volume"});
        const int volume30 = idOf(layoutOf(menu), {"Volume", "30"});
        exported.delegate.values["volume"] = 35;
        emit exported.delegate.refreshed();
        QCOMPARE(layoutUpdated.size(), 1);
        QCOMPARE(layoutUpdated.first().at(0).toUInt(), revision + 1);
        QCOMPARE(layoutUpdated.first().at(1).toInt(), 0);
        QCOMPARE(menu.revision(), revision + 1);
        QCOMPARE(propertiesUpdated.size(), 2);
        byId.clear();
        for (const DBusMenuItem& item :
             propertiesUpdated.last().at(0).value<QList<DBusMenuItem>>()) {
            byId[item.id] = item.properties;
        }
        QCOMPARE(byId.size(), std::size_t{2});
        QCOMPARE(byId[volume], (QVariantMap{{"label", QStringLiteral("Volume: 35")}}));
        QCOMPARE(byId[volume30], (QVariantMap{{"toggle-state", 0}}));
        QVERIFY(describe(menu).contains(QStringLiteral(
            "Volume: 35 {0 | 10 | 20 | 30 | *35 | 40 | 50 | 60 | 70 | 80 | 90 | 100}")));
        QCOMPARE(idOf(layoutOf(menu), {"LED Indicator"}), led);

        // A change in flight: the busy line, told as a new layout when the change starts.
        exported.delegate.change(*findSetting("volume"), 40);
        QCOMPARE(layoutUpdated.size(), 2);
        QCOMPARE(describe(menu).first(), QStringLiteral("Changing setting\u2026 (inert)"));
        // An id from before names nothing now.
        QCOMPARE(idOf(layoutOf(menu), {"LED Indicator"}), 0);
        QVERIFY(!menu.has(led));
        // Once it is done, the full menu with the value the monitor took.
        QTRY_VERIFY_WITH_TIMEOUT(!exported.delegate.busy, kWorkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(describe(menu).contains(QStringLiteral(
                                     "Volume: 40 {0 | 10 | 20 | 30 | *40 | 50 | 60 | 70 | 80 | "
                                     "90 | 100}")),
                                 kWorkTimeoutMs);
        QCOMPARE(idOf(layoutOf(menu), {"LED Indicator"}), led);
    }

    // A host about to show the menu has it rebuilt from the controller's state, and is told
    // whether to fetch the layout again; a closed menu refreshes, as the Qt menu's close does.
    void aboutToShowAndClose() {
        Exported exported;
        DBusMenu& menu = exported.menu();
        QVERIFY(!menu.aboutToShow(0));
        exported.delegate.busy = true;  // set without telling: only the opening sees it
        QVERIFY(menu.aboutToShow(0));
        QCOMPARE(describe(menu).first(), QStringLiteral("Changing setting\u2026 (inert)"));
        exported.delegate.busy = false;
        QList<int> errors;
        QCOMPARE(menu.aboutToShowGroup({0, 4242}, errors), QList<int>{0});
        QCOMPARE(errors, QList<int>{4242});
        // Two items shown at once: neither needs fetching again while nothing changed, both
        // once something did.
        const int osd = idOf(layoutOf(menu), {"OSD"});
        QCOMPARE(menu.aboutToShowGroup({0, osd}, errors), QList<int>{});
        QCOMPARE(errors, QList<int>{});
        exported.delegate.values["volume"] = 35;  // a value between steps: a new entry
        QCOMPARE(menu.aboutToShowGroup({0, osd}, errors), (QList<int>{0, osd}));
        QCOMPARE(errors, QList<int>{});

        QSignalSpy refreshed(&exported.delegate, &AppDelegate::refreshed);
        exported.menu().handleEvent(0, QStringLiteral("closed"), {}, 0);
        QVERIFY(refreshed.wait(kWorkTimeoutMs));
    }

    // A host that places new items by index and never moves one (GNOME's AppIndicator
    // extension) still draws every layout in order: a separator keeps its id only where it opens
    // the same row, so the busy line, the missing monitor and the way back move nothing; items
    // that would shift behind one that goes, with a new one after them, come under new ids.
    void drawnInOrderByAHostThatDropsMoves() {
        Exported exported;
        DBusMenu& menu = exported.menu();
        IndexPlacingHost host;
        host.take(layoutOf(menu));
        const int pictureSeparator = [&] {
            const DBusMenuLayout root = layoutOf(menu);
            const int picture = idOf(root, {"Picture"});
            for (qsizetype i = 1; i < root.children.size(); ++i) {
                if (root.children[i].id == picture) {
                    return root.children[i - 1].id;
                }
            }
            return 0;
        }();
        QVERIFY(pictureSeparator != 0);

        const auto step = [&](const char* what) {
            menu.update();
            const DBusMenuLayout layout = layoutOf(menu);
            host.take(layout);
            const QStringList wrong = host.misdrawn(layout);
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("%1: %2 out of order")
                                    .arg(QLatin1String(what), wrong.join(QStringLiteral(", ")))));
        };
        exported.delegate.busy = true;
        step("a pick in flight");
        exported.delegate.busy = false;
        exported.delegate.pbpMode = 0;
        step("the pick done");
        // The separator after the PBP section is drawn where it was, under the same id.
        QCOMPARE(layoutOf(menu).children.at(3).id, pictureSeparator);
        QCOMPARE(host.drawn.at(0).at(3), pictureSeparator);
        exported.delegate.busy = true;
        step("a second pick in flight");
        exported.delegate.busy = false;
        exported.delegate.found = false;
        exported.delegate.notFoundCause = "no display answers on any I2C bus";
        step("the monitor gone");
        exported.delegate.found = true;
        step("the monitor back");
        // A value between steps read from the monitor, then another: the first one's entry
        // goes, the next one's comes after values that stay.
        exported.delegate.values["volume"] = 35;
        step("a value between steps");
        exported.delegate.values["volume"] = 45;
        step("another value between steps");
        QVERIFY(describe(menu).contains(QStringLiteral(
            "Volume: 45 {0 | 10 | 20 | 30 | 40 | *45 | 50 | 60 | 70 | 80 | 90 | 100}")));
    }

    // GetLayout of a submenu, to a depth, with only some properties; GetGroupProperties and
    // GetProperty.
    void partsOfTheLayout() {
        Exported exported;
        DBusMenu& menu = exported.menu();
        const int osd = idOf(layoutOf(menu), {"OSD"});
        const int transparency = idOf(layoutOf(menu), {"OSD", "Transparency"});

        const DBusMenuLayout one = layoutOf(menu, osd, 1, {QStringLiteral("label")});
        QCOMPARE(one.id, osd);
        QCOMPARE(one.properties, (QVariantMap{{"label", "OSD"}}));
        QCOMPARE(one.children.size(), 2);
        QCOMPARE(one.children[1].id, transparency);
        QCOMPARE(one.children[1].properties,
                 (QVariantMap{{"label", QStringLiteral("Transparency: 20%")}}));
        QVERIFY(one.children[1].children.isEmpty());

        const DBusMenuLayout top = layoutOf(menu, 0, 0);
        QVERIFY(top.children.isEmpty());
        QCOMPARE(prop(top, "children-display"), QStringLiteral("submenu"));

        const QList<DBusMenuItem> items =
            menu.getGroupProperties({transparency, 4242}, {QStringLiteral("children-display")});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].properties, (QVariantMap{{"children-display", "submenu"}}));
        QCOMPARE(menu.getProperty(transparency, QStringLiteral("label")).variant().toString(),
                 QStringLiteral("Transparency: 20%"));
    }

    // Where Bipanel places its own menu, the item names none and exports none: hosts that find
    // a Menu show it on the right button instead of asking for Bipanel's, with its sliders.
    void noMenuWhereBipanelPlacesItsOwn() {
        EmulatedM34WQ rig;
        auto* item = new StatusNotifierItem(QDBusConnection(QStringLiteral("absent")));
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {}, item);
        item->exportMenu(delegate);
        QVERIFY(!item->dbusMenu());
        const auto* adaptor = item->findChild<QDBusAbstractAdaptor*>();
        QVERIFY(adaptor);
        QVERIFY(adaptor->metaObject()->indexOfProperty("ItemIsMenu") >= 0);
        QCOMPARE(adaptor->metaObject()->indexOfProperty("Menu"), -1);
        QVERIFY(!adaptor->property("ItemIsMenu").toBool());
        QSignalSpy clicked(item, &TrayItem::clicked);
        QSignalSpy requested(item, &TrayItem::windowRequested);
        item->hostClicked(120, 8);
        item->hostActivated(120, 8);  // Bipanel's own menu, with its sliders
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(requested.size(), 0);
    }

    // For a host not known to call ContextMenu, the item names the exported menu as its Menu
    // and stays no menu: both of the host's calls still open Bipanel's own.
    void menuOfferedBesideBipanelsOwn() {
        EmulatedM34WQ rig;
        auto* item = new StatusNotifierItem(QDBusConnection(QStringLiteral("absent")));
        item->offerMenu();
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {}, item);
        item->exportMenu(delegate);
        QVERIFY(item->dbusMenu());
        const auto adaptors = item->findChildren<QDBusAbstractAdaptor*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(adaptors.size(), 1);
        QVERIFY(adaptors[0]->metaObject()->indexOfProperty("Menu") >= 0);
        QVERIFY(!adaptors[0]->property("ItemIsMenu").toBool());
        QSignalSpy clicked(item, &TrayItem::clicked);
        QSignalSpy requested(item, &TrayItem::windowRequested);
        item->hostClicked(120, 8);
        item->hostActivated(120, 8);
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(requested.size(), 0);
    }

    // What the item tells the watcher: its own bus name, or its connection's unique name (as
    // under GNOME Shell, whose extension otherwise races its own check of that name's owner).
    void registersByTheNameAsked() {
        if (!daemon_.started) {
            QSKIP("dbus-daemon is not installed");
        }
        {
            QDBusConnection bus =
                QDBusConnection::connectToBus(daemon_.address, QStringLiteral("tray"));
            QDBusConnection host =
                QDBusConnection::connectToBus(daemon_.address, QStringLiteral("host"));
            QVERIFY(bus.isConnected() && host.isConnected());
            WatcherStandIn watcher;
            QVERIFY(host.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                        QDBusConnection::ExportAllSlots));
            QVERIFY(host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

            using RegisterAs = StatusNotifierItem::RegisterAs;
            for (const RegisterAs registerAs : {RegisterAs::BusName, RegisterAs::UniqueName}) {
                watcher.registered.clear();
                StatusNotifierItem item(bus, true, registerAs);
                item.show(QIcon(), QStringLiteral("Bipanel"));
                QTRY_COMPARE_WITH_TIMEOUT(watcher.registered.size(), 1, kWorkTimeoutMs);
                const QString expected =
                    registerAs == RegisterAs::BusName ? item.service() : bus.baseService();
                QVERIFY(expected.startsWith(registerAs == RegisterAs::BusName
                                                ? QStringLiteral("org.kde.StatusNotifierItem-")
                                                : QStringLiteral(":")));
                QCOMPARE(watcher.registered.at(0), expected);
            }
            host.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            host.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("tray"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    }

    // On a session bus of its own: the item names its menu; a host reads it, clicks a value and
    // hears of the change, as over a desktop's bus.
    void overTheSessionBus() {
        if (!daemon_.started) {
            QSKIP("dbus-daemon is not installed");
        }
        const QString address = daemon_.address;
        QVERIFY(!address.isEmpty());
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("tray"));
            QDBusConnection host = QDBusConnection::connectToBus(address, QStringLiteral("host"));
            QVERIFY(bus.isConnected() && host.isConnected());

            EmulatedM34WQ rig;
            auto* item = new StatusNotifierItem(bus, true);
            AppDelegate delegate(rig.bus, rig.time.sleeper(), {}, item);
            QSignalSpy refreshed(&delegate, &AppDelegate::refreshed);
            delegate.applicationDidFinishLaunching();
            QVERIFY(refreshed.wait(kWorkTimeoutMs));

            // Answers come from this thread's event loop: the host waits while it runs.
            const auto call = [&](const QString& path, const QString& interface,
                                  const QString& method, const QVariantList& arguments) {
                QDBusMessage message =
                    QDBusMessage::createMethodCall(item->service(), path, interface, method);
                message.setArguments(arguments);
                QDBusPendingCall pending = host.asyncCall(message);
                [&] { QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), kWorkTimeoutMs); }();
                return pending.reply();
            };
            const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
            const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
            const QDBusMessage menuPath =
                call(StatusNotifierItem::kPath, properties, QStringLiteral("Get"),
                     {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
            QCOMPARE(menuPath.type(), QDBusMessage::ReplyMessage);
            const QString path = qvariant_cast<QDBusVariant>(menuPath.arguments().at(0))
                                     .variant()
                                     .value<QDBusObjectPath>()
                                     .path();
            QCOMPARE(path, DBusMenu::kPath);
            const QDBusMessage isMenu =
                call(StatusNotifierItem::kPath, properties, QStringLiteral("Get"),
                     {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ItemIsMenu")});
            QCOMPARE(qvariant_cast<QDBusVariant>(isMenu.arguments().at(0)).variant().toBool(),
                     true);
            // The host shows the exported menu: a click it reports opens nothing of Bipanel's.
            QCOMPARE(call(StatusNotifierItem::kPath, QStringLiteral("org.kde.StatusNotifierItem"),
                          QStringLiteral("Activate"), {0, 0})
                         .type(),
                     QDBusMessage::ReplyMessage);
            QCoreApplication::processEvents();
            QVERIFY(!delegate.menu->isVisible());
            // What hosts that read the interface first find: the protocol's signatures.
            const QString xml = call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                     QStringLiteral("Introspect"), {})
                                    .arguments()
                                    .value(0)
                                    .toString();
            for (const char* part :
                 {"<interface name=\"com.canonical.dbusmenu\">", "<method name=\"GetLayout\">",
                  "type=\"(ia{sv}av)\" direction=\"out\"", "<signal name=\"LayoutUpdated\">",
                  "<signal name=\"ItemsPropertiesUpdated\">", "type=\"a(ia{sv})\"",
                  "type=\"a(ias)\"", "<method name=\"EventGroup\">", "type=\"a(isvu)\"",
                  "<method name=\"AboutToShowGroup\">", "<property name=\"Version\" type=\"u\"",
                  "<property name=\"IconThemePath\" type=\"as\""}) {
                QVERIFY2(xml.contains(QLatin1String(part)), part);
            }
            const QDBusMessage version = call(path, properties, QStringLiteral("Get"),
                                              {dbusmenu, QStringLiteral("Version")});
            QCOMPARE(qvariant_cast<QDBusVariant>(version.arguments().at(0)).variant().toUInt(), 3u);

            const auto fetch = [&] {
                const QDBusMessage reply =
                    call(path, dbusmenu, QStringLiteral("GetLayout"), {0, -1, QStringList()});
                DBusMenuLayout layout;
                if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
                    reply.arguments().at(1).value<QDBusArgument>() >> layout;
                }
                return layout;
            };
            DBusMenuLayout layout = fetch();
            QStringList lines;
            describe(layout, QString(), lines);
            QCOMPARE(lines.size(), 29);
            QCOMPARE(lines.last(), QStringLiteral("Quit <Control+q>"));

            QSignalSpy layoutUpdated(item->dbusMenu(), &DBusMenu::LayoutUpdated);

            rig.monitor->clearRequests();
            const int ninety = idOf(layout, {"Brightness", "90"});
            QVERIFY(ninety > 0);
            const QDBusMessage clicked =
                call(path, dbusmenu, QStringLiteral("Event"),
                     {ninety, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
            QCOMPARE(clicked.type(), QDBusMessage::ReplyMessage);
            QTRY_VERIFY_WITH_TIMEOUT(!delegate.busy, kWorkTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(layoutUpdated.size() >= 2, kWorkTimeoutMs);  // busy, then done
            QCOMPARE(rig.sets().size(), std::size_t{1});
            QCOMPARE(rig.sets()[0].value, 90);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    QStringList now;
                    describe(fetch(), QString(), now);
                    return now.contains(QStringLiteral(
                        "Brightness: 90 {0 | 10 | 20 | 30 | 40 | 50 | 60 | 70 | 80 | *90 | 100}"));
                }(),
                kWorkTimeoutMs);

            const QDBusMessage unknown =
                call(path, dbusmenu, QStringLiteral("GetLayout"), {4242, -1, QStringList()});
            QCOMPARE(unknown.type(), QDBusMessage::ErrorMessage);

            // Ids a host holds from an older layout, or never had: a call on one such id is an
            // error; a call on several lists the unknown ones, and is an error when none is
            // known.
            const auto hovered = [](int id) {
                return DBusMenuEvent{id, QStringLiteral("hovered"), QDBusVariant(0), 0};
            };
            const auto events = [](const QList<DBusMenuEvent>& list) {
                return QVariant::fromValue(list);
            };
            const auto ids = [](const QList<int>& list) { return QVariant::fromValue(list); };
            QCOMPARE(
                call(path, dbusmenu, QStringLiteral("Event"),
                     {4242, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                    .type(),
                QDBusMessage::ErrorMessage);
            QCOMPARE(call(path, dbusmenu, QStringLiteral("AboutToShow"), {4242}).type(),
                     QDBusMessage::ErrorMessage);
            const QDBusMessage group = call(path, dbusmenu, QStringLiteral("EventGroup"),
                                            {events({hovered(0), hovered(4242)})});
            QCOMPARE(group.type(), QDBusMessage::ReplyMessage);
            QCOMPARE(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>{4242});
            QCOMPARE(call(path, dbusmenu, QStringLiteral("EventGroup"),
                          {events({hovered(4242), hovered(4343)})})
                         .type(),
                     QDBusMessage::ErrorMessage);
            const QDBusMessage shown =
                call(path, dbusmenu, QStringLiteral("AboutToShowGroup"), {ids({0, 4242})});
            QCOMPARE(shown.type(), QDBusMessage::ReplyMessage);
            QCOMPARE(qdbus_cast<QList<int>>(shown.arguments().value(1)), QList<int>{4242});
            QCOMPARE(call(path, dbusmenu, QStringLiteral("AboutToShowGroup"), {ids({4242})}).type(),
                     QDBusMessage::ErrorMessage);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("tray"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    }

  private:
    PrivateBus daemon_;
};

}  // namespace bipanel

QTEST_MAIN(bipanel::DBusMenuTest)
#include "dbus_menu_test.moc"
