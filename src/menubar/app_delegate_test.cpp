// The controller against the emulated M34WQ, through the real ddc thread, on virtual time.

#include "menubar/app_delegate.h"

#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/settings.h"
#include "link/pbp_error.h"
#include "menubar/tray_test_support.h"

using State = std::map<std::string, int64_t>;
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(std::vector<bipanel::Control>)
Q_DECLARE_METATYPE(std::optional<int64_t>)
// Something that goes wrong with the monitor before an operation.
using Fault = std::function<void(bipanel::testing::EmulatedM34WQ&)>;
Q_DECLARE_METATYPE(Fault)

namespace bipanel {
namespace {

using emulator::vcpFeature;
using emulator::vendorFeature;
using testing::EmulatedM34WQ;

constexpr int kWorkTimeoutMs = 30'000;  // the ddc thread, under a sanitizer
const emulator::Feature kMode = vendorFeature(0x0E);

// What the emulated monitor reports as it leaves the factory, as catalogue values.
const State kFactory{
    {"second-input", 0},   {"picture-mode", 0}, {"brightness", 80},
    {"contrast", 50},      {"sharpness", 5},    {"gamma", 3},
    {"color-temp", 1},     {"black-eq", 10},    {"low-blue-light", 0},
    {"aim-stabilizer", 0}, {"volume", 50},      {"led", 0},
    {"quick-up", 6},       {"quick-down", 5},   {"quick-right", 3},
    {"quick-left", 4},     {"osd-time", 3},     {"osd-transparency", 0},
};

State with(State state, const State& changes) {
    for (const auto& [id, value] : changes) {
        state[id] = value;
    }
    return state;
}

State without(State state, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        state.erase(id);
    }
    return state;
}

const Setting& row(const char* id) {
    return *findSetting(id);
}

// A controller on an emulated monitor, with its alerts and published steps recorded.
struct Harness {
    EmulatedM34WQ rig;
    testing::AlertLog alerts;
    std::unique_ptr<AppDelegate> delegate =
        std::make_unique<AppDelegate>(rig.bus, rig.time.sleeper(), alerts.recorder());
    QSignalSpy refreshed{delegate.get(), &AppDelegate::refreshed};
    QSignalSpy finished{delegate.get(), &AppDelegate::operationFinished};

    // Submits a refresh and waits until it has published.
    bool refresh() {
        const auto before = refreshed.size();
        delegate->refresh();
        return QTest::qWaitFor([&] { return refreshed.size() > before; }, kWorkTimeoutMs);
    }
};

}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT

  private slots:
    // Before the first refresh has published, the controller shows a present monitor with
    // nothing known; launching shows the icon, refreshes once and starts the timer.
    void launch() {
        Harness h;
        AppDelegate& d = *h.delegate;
        QVERIFY(d.found);
        QVERIFY(!d.busy);
        QCOMPARE(d.pbpMode, std::nullopt);
        QVERIFY(d.values.empty());
        QVERIFY(d.item->icon().isNull());
        QVERIFY(d.menu->actions().isEmpty());

        d.applicationDidFinishLaunching();

        QVERIFY(!d.item->icon().isNull());
        QVERIFY(!d.item->contextMenu());  // popped up by the controller, never exported
        const auto timers = d.findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers[0]->interval(), 60'000);
        QVERIFY(!timers[0]->isSingleShot());
        QVERIFY(timers[0]->isActive());
        // The result arrives as a posted step: nothing has changed yet.
        QVERIFY(d.found);
        QVERIFY(d.values.empty());

        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 1, kWorkTimeoutMs);
        QVERIFY(d.found);
        QCOMPARE(d.pbpMode, std::optional<int64_t>(0));
        QCOMPARE(d.values, kFactory);
    }

    // A refresh publishes what the monitor reports now, unclamped.
    void refreshPublishes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<State>("expected");
        QTest::newRow("factory") << 0 << kFactory;
        QTest::newRow("changed on the monitor")
            << 2
            << with(kFactory,
                    {{"brightness", 33}, {"color-temp", 2}, {"osd-time", 4}, {"quick-left", 0}});
        QTest::newRow("past the options")
            << 1 << with(kFactory, {{"picture-mode", 12}, {"gamma", 9}});
    }
    void refreshPublishes() {
        QFETCH(int, mode);
        QFETCH(State, expected);
        Harness h;
        emulator::M34WQ& monitor = *h.rig.monitor;
        monitor.store(kMode, static_cast<uint16_t>(mode));
        for (const Setting& setting : settings) {
            const int64_t value = expected.at(setting.id);
            // The display time is stored as its index, like the option value.
            monitor.store(testing::feature(setting.control), static_cast<uint16_t>(value));
        }

        QVERIFY(h.refresh());

        QVERIFY(h.delegate->found);
        QCOMPARE(h.delegate->pbpMode, std::optional<int64_t>(mode));
        QCOMPARE(h.delegate->values, expected);
        QVERIFY(h.alerts.calls.empty());
    }

    // A monitor that cannot be opened clears `found` and leaves the last values shown; when
    // it is back, the next refresh replaces them.
    void monitorVanishesAndReturns() {
        Harness h;
        AppDelegate& d = *h.delegate;
        QVERIFY(h.refresh());
        QCOMPARE(d.values, kFactory);

        h.rig.monitor->setAbsent(true);
        QVERIFY(h.refresh());
        QVERIFY(!d.found);
        QCOMPARE(d.pbpMode, std::optional<int64_t>(0));
        QCOMPARE(d.values, kFactory);
        d.menuNeedsUpdate();
        QCOMPARE(d.menu->actions().first()->text(), QStringLiteral("M34WQ not found"));

        h.rig.monitor->setAbsent(false);
        h.rig.monitor->store(kMode, 2);
        h.rig.monitor->store(vcpFeature(0x10), 15);
        QVERIFY(h.refresh());
        QVERIFY(d.found);
        QCOMPARE(d.pbpMode, std::optional<int64_t>(2));
        QCOMPARE(d.values, with(kFactory, {{"brightness", 15}}));
    }

    void monitorAbsentAtLaunch() {
        Harness h;
        h.rig.monitor->setAbsent(true);
        h.delegate->applicationDidFinishLaunching();
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 1, kWorkTimeoutMs);
        QVERIFY(!h.delegate->found);
        QCOMPARE(h.delegate->pbpMode, std::nullopt);
        QVERIFY(h.delegate->values.empty());
    }

    // Rows that do not answer are absent from the new map, even when an earlier refresh had
    // them; a mode that does not answer is none while the rows still come through.
    void silentControls_data() {
        QTest::addColumn<std::vector<Control>>("silent");
        QTest::addColumn<std::optional<int64_t>>("mode");
        QTest::addColumn<State>("expected");
        QTest::newRow("two rows") << std::vector<Control>{Control::vcp(0x10), Control::e0(0x30)}
                                  << std::optional<int64_t>(0)
                                  << without(kFactory, {"brightness", "osd-time"});
        QTest::newRow("first and last rows")
            << std::vector<Control>{Control::e0(0x0F), Control::e0(0x2F)}
            << std::optional<int64_t>(0) << without(kFactory, {"second-input", "osd-transparency"});
        QTest::newRow("the mode, after the probe")
            << std::vector<Control>{kPBPMode} << std::optional<int64_t>() << kFactory;
    }
    void silentControls() {
        QFETCH(std::vector<Control>, silent);
        QFETCH(std::optional<int64_t>, mode);
        QFETCH(State, expected);
        Harness h;
        QVERIFY(h.refresh());
        QCOMPARE(h.delegate->values, kFactory);
        for (const Control control : silent) {
            // The opening probe reads the mode: let that one answer.
            h.rig.bus.silence(control, control == kPBPMode ? 1 : 0);
        }

        QVERIFY(h.refresh());

        QVERIFY(h.delegate->found);
        QCOMPARE(h.delegate->pbpMode, mode);
        QCOMPARE(h.delegate->values, expected);
    }

    // togglePBP decides on the mode it reads now, whatever the last refresh saw.
    void togglePBPReadsTheModeAfresh_data() {
        QTest::addColumn<int>("seen");
        QTest::addColumn<int>("actual");
        QTest::addColumn<int>("after");
        QTest::newRow("seen off, now on") << 0 << 2 << 0;
        QTest::newRow("seen on, now off") << 2 << 0 << 2;
        QTest::newRow("seen on, now PIP") << 2 << 1 << 2;
        QTest::newRow("off") << 0 << 0 << 2;
    }
    void togglePBPReadsTheModeAfresh() {
        QFETCH(int, seen);
        QFETCH(int, actual);
        QFETCH(int, after);
        Harness h;
        AppDelegate& d = *h.delegate;
        h.rig.monitor->store(kMode, static_cast<uint16_t>(seen));
        QVERIFY(h.refresh());
        QCOMPARE(d.pbpMode, std::optional<int64_t>(seen));
        h.rig.monitor->store(kMode, static_cast<uint16_t>(actual));  // behind its back

        d.togglePBP();

        QVERIFY(d.busy);
        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, kWorkTimeoutMs);
        QVERIFY(!d.busy);
        QVERIFY(h.alerts.calls.empty());
        QCOMPARE(h.rig.monitor->reported(kMode), std::optional<uint16_t>(after));
        // The completion refreshed: the menu shows the new mode.
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 2, kWorkTimeoutMs);
        QCOMPARE(d.pbpMode, std::optional<int64_t>(after));
    }

    // Two changes in quick succession run in order; `busy` is a flag that the first
    // completion clears.
    void twoQuickChanges() {
        Harness h;
        AppDelegate& d = *h.delegate;
        std::vector<bool> busyAtCompletion;
        connect(&d, &AppDelegate::operationFinished, this,
                [&] { busyAtCompletion.push_back(d.busy); });

        d.change(row("brightness"), 30);
        d.change(row("brightness"), 60);

        QVERIFY(d.busy);
        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 2, kWorkTimeoutMs);
        QCOMPARE(busyAtCompletion, (std::vector<bool>{false, false}));
        const auto sets = h.rig.sets();
        QCOMPARE(sets.size(), std::size_t{2});
        QCOMPARE(sets[0].value, 30);
        QCOMPARE(sets[1].value, 60);
        QCOMPARE(h.rig.monitor->reported(vcpFeature(0x10)), std::optional<uint16_t>(60));
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 2, kWorkTimeoutMs);
        QCOMPARE(d.values.at("brightness"), 60);
        QVERIFY(h.alerts.calls.empty());
    }

    // A failed operation clears `busy`, submits a refresh and raises exactly one alert.
    void failedOperation_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("foundAfter");
        const Fault unplugged = [](EmulatedM34WQ& rig) { rig.monitor->setAbsent(true); };
        const Fault ignoring = [](EmulatedM34WQ& rig) {
            emulator::Faults faults;
            faults.ignoreChanges = true;
            rig.monitor->setFaults(faults);
        };
        const Fault modeSilent = [](EmulatedM34WQ& rig) { rig.bus.silence(kPBPMode, 1); };
        QTest::newRow("change, monitor unplugged") << unplugged << false << kNotFound << false;
        QTest::newRow("toggle, monitor unplugged") << unplugged << true << kNotFound << false;
        QTest::newRow("change ignored") << ignoring << false << kNotAccepted << true;
        QTest::newRow("toggle ignored") << ignoring << true << kNotAccepted << true;
        // The mode answers the opening probe only; later probes fail, so the refresh after
        // finds no monitor.
        QTest::newRow("toggle, mode unreadable") << modeSilent << true << kNoReply << false;
    }
    void failedOperation() {
        QFETCH(Fault, fault);
        QFETCH(bool, toggle);
        QFETCH(QString, description);
        QFETCH(bool, foundAfter);
        EmulatedM34WQ rig;
        std::vector<QString> alerts;
        std::vector<bool> busyAtAlert;
        AppDelegate* delegate = nullptr;
        AppDelegate d(rig.bus, rig.time.sleeper(),
                      [&](const QString& message, const QString& informative) {
                          alerts.push_back(message + " / " + informative);
                          busyAtAlert.push_back(delegate->busy);
                      });
        delegate = &d;
        QSignalSpy refreshed(&d, &AppDelegate::refreshed);
        QSignalSpy finished(&d, &AppDelegate::operationFinished);
        fault(rig);

        if (toggle) {
            d.togglePBP();
        } else {
            d.change(row("volume"), 12);
        }

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
        QCOMPARE(alerts, std::vector<QString>{"M34WQ / " + description});
        QCOMPARE(busyAtAlert, std::vector<bool>{false});
        QVERIFY(!d.busy);
        // The refresh that the completion submitted publishes, and raises nothing.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, kWorkTimeoutMs);
        QCOMPARE(d.found, foundAfter);
        QCOMPARE(alerts.size(), std::size_t{1});
        if (description == kNoReply) {
            QVERIFY(rig.sets().empty());  // nothing is written without the mode
        }
    }

    // Each closing of the menu and each timer tick submits one refresh.
    void menuCloseAndTimerRefresh() {
        Harness h;
        AppDelegate& d = *h.delegate;
        d.applicationDidFinishLaunching();
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 1, kWorkTimeoutMs);

        emit d.menu->aboutToShow();
        QCOMPARE(d.menu->actions().first()->text(), QStringLiteral("PIP/PBP"));
        for (int i = 0; i < 3; ++i) {
            emit d.menu->aboutToHide();
        }
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 4, kWorkTimeoutMs);

        QTimer* timer = d.findChild<QTimer*>();
        timer->setInterval(0);
        QTRY_VERIFY_WITH_TIMEOUT(h.refreshed.size() >= 6, kWorkTimeoutMs);
        timer->stop();
    }

    // The tray icon pops the menu up itself, rebuilt, and closes it when activated again;
    // closing it refreshes.
    void iconPopsUpTheMenu_data() {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("opens");
        QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("context click") << QSystemTrayIcon::Context << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    }
    void iconPopsUpTheMenu() {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, opens);
        Harness h;
        AppDelegate& d = *h.delegate;
        d.applicationDidFinishLaunching();
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 1, kWorkTimeoutMs);

        emit d.item->activated(reason);

        QCOMPARE(d.menu->isVisible(), opens);
        QCOMPARE(d.menu->actions().isEmpty(), !opens);
        // A second activation while it is open closes it.
        emit d.item->activated(reason);
        QVERIFY(!d.menu->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), opens ? 2 : 1, kWorkTimeoutMs);
    }

    // The controller may go while work is queued and running: the queue ends first, and
    // nothing posted runs afterwards.
    void destroyedWithWorkInFlight() {
        EmulatedM34WQ rig;
        int alerts = 0;
        {
            AppDelegate d(rig.bus, rig.time.sleeper(), [&](auto&&...) { ++alerts; });
            d.applicationDidFinishLaunching();
            d.change(row("volume"), 20);
            d.togglePBP();
            for (int i = 0; i < 5; ++i) {
                d.refresh();
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(alerts, 0);
        QCOMPARE(rig.emulated.openChannels(), 0);
    }
};

}  // namespace bipanel

QTEST_MAIN(bipanel::AppDelegateTest)
#include "app_delegate_test.moc"
