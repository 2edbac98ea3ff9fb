// The controller against the emulated M34WQ, through the real ddc thread, on virtual time.

#include "menubar/app_delegate.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/settings.h"
#include "link/pbp_error.h"
#include "support/tray_test_support.h"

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
        // Popped up by the controller, never exported.
        QVERIFY(!qobject_cast<SystemTrayItem*>(d.item)->tray->contextMenu());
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
        QCOMPARE(d.notFoundCause, std::string());
        d.menuNeedsUpdate();
        QCOMPARE(d.menu->actions().first()->text(), QStringLiteral("M34WQ not found"));
        QVERIFY(d.menu->actions()[1]->isSeparator());

        // The display side names why it reached no display: the menu says so on a line of its
        // own.
        const std::string cause = "no permission on /dev/i2c-5: see the README";
        h.rig.bus.setFailureCause(cause);
        QVERIFY(h.refresh());
        QVERIFY(!d.found);
        QCOMPARE(d.notFoundCause, cause);
        d.menuNeedsUpdate();
        const QList<QAction*> lines = d.menu->actions();
        QCOMPARE(lines[0]->text(), QStringLiteral("M34WQ not found"));
        QStringList shown;
        for (qsizetype i = 1; i < lines.size() && !lines[i]->isSeparator(); ++i) {
            QVERIFY(!lines[i]->isEnabled());
            shown << lines[i]->text();
        }
        QCOMPARE(shown.join(' '), QString::fromStdString(cause));

        h.rig.monitor->setAbsent(false);
        h.rig.monitor->store(kMode, 2);
        h.rig.monitor->store(vcpFeature(0x10), 15);
        QVERIFY(h.refresh());
        QVERIFY(d.found);
        QCOMPARE(d.pbpMode, std::optional<int64_t>(2));
        QCOMPARE(d.values, with(kFactory, {{"brightness", 15}}));
        QCOMPARE(d.notFoundCause, std::string());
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

    // A refresh submitted before a change (the menu closing as the entry is chosen, a timer
    // tick) reads the monitor before the change is written: what it read of that setting does
    // not replace the value the change stored. The refresh after the change brings the
    // monitor's own value, also when the monitor did not take it.
    void refreshBeforeAChangeKeepsIt_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qlonglong>("chosen");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<qlonglong>("after");
        QTest::newRow("option") << "gamma" << 4LL << false << 4LL;
        QTest::newRow("slider") << "brightness" << 30LL << false << 30LL;
        QTest::newRow("option the monitor ignores") << "gamma" << 4LL << true << 3LL;
        QTest::newRow("slider the monitor ignores") << "volume" << 70LL << true << 50LL;
    }
    void refreshBeforeAChangeKeepsIt() {
        QFETCH(QString, id);
        QFETCH(qlonglong, chosen);
        QFETCH(bool, ignored);
        QFETCH(qlonglong, after);
        Harness h;
        AppDelegate& d = *h.delegate;
        if (ignored) {
            emulator::Faults faults;
            faults.ignoreChanges = true;
            h.rig.monitor->setFaults(faults);
        }
        std::vector<State> published;
        connect(&d, &AppDelegate::refreshed, this, [&] { published.push_back(d.values); });
        const std::string key = id.toStdString();

        d.refresh();
        d.values[key] = chosen;  // as the menu stores a choice
        d.change(row(key.c_str()), chosen);

        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, kWorkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 2, kWorkTimeoutMs);
        QCOMPARE(published[0], with(kFactory, {{key, chosen}}));
        QCOMPARE(published[1], with(kFactory, {{key, after}}));
        QCOMPARE(h.alerts.calls.size(), std::size_t{ignored ? 1U : 0U});

        // Held only against what was read before it: later refreshes show the monitor.
        h.rig.monitor->setFaults({});
        h.rig.monitor->store(testing::feature(row(key.c_str()).control), 1);
        QVERIFY(h.refresh());
        QCOMPARE(d.values.at(key), 1);
    }

    // Other programs' requests for a refresh join one that is submitted and not started, which
    // reads the monitor after their changes anyway; a request while a refresh already reads
    // submits one more, so no change is missed.
    void refreshRequestsJoinOneThatWaits() {
        EmulatedM34WQ rig;
        testing::AlertLog alerts;
        std::atomic<bool> holdNextSleep{false};
        std::atomic<bool> held{false};
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        const Sleep sleep = [&, inner = rig.time.sleeper()](std::chrono::microseconds step) {
            if (holdNextSleep.exchange(false)) {
                held = true;
                released.wait();
            }
            inner(step);
        };
        AppDelegate d(rig.bus, sleep, alerts.recorder());
        QSignalSpy refreshed(&d, &AppDelegate::refreshed);

        holdNextSleep = true;
        d.refresh();  // stops inside its work until released
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), kWorkTimeoutMs);
        for (int request = 0; request < 16; ++request) {
            d.requestRefresh();  // the first submits one; the others join it
        }
        release.set_value();
        // An operation submitted last finishes after every refresh submitted before it.
        std::optional<qsizetype> refreshesBefore;
        connect(&d, &AppDelegate::operationFinished, this,
                [&] { refreshesBefore = refreshed.size(); });
        d.run([](Monitor&) {});
        QTRY_VERIFY_WITH_TIMEOUT(refreshesBefore.has_value(), kWorkTimeoutMs);
        QCOMPARE(*refreshesBefore, 2);
    }

    // Two changes of one setting with refreshes between them: each refresh submitted before
    // the latest change keeps the latest value.
    void refreshesBetweenTwoChanges() {
        Harness h;
        AppDelegate& d = *h.delegate;
        std::vector<int64_t> shown;
        connect(&d, &AppDelegate::refreshed, this,
                [&] { shown.push_back(d.values.at("contrast")); });

        d.refresh();
        d.values["contrast"] = 20;
        d.change(row("contrast"), 20);
        d.refresh();
        d.values["contrast"] = 40;
        d.change(row("contrast"), 40);

        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 4, kWorkTimeoutMs);
        // The first two refreshes precede the second change; the completions' refreshes follow
        // the changes they complete.
        QCOMPARE(shown, (std::vector<int64_t>{40, 40, 40, 40}));
        QCOMPARE(h.rig.monitor->reported(vcpFeature(0x12)), std::optional<uint16_t>(40));
    }

    // Once the toggle has done its work the controller shows the mode it set, not what a
    // refresh submitted before it read; the refresh after reads the monitor's own.
    void toggleShowsTheModeItSet_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<int>("shown");
        QTest::newRow("on") << 0 << false << 2;
        QTest::newRow("off") << 2 << false << 0;
        // A turn that the monitor does not take leaves the mode it had, either way.
        QTest::newRow("on, not taken") << 0 << true << 0;
        QTest::newRow("off, not taken") << 2 << true << 2;
    }
    void toggleShowsTheModeItSet() {
        QFETCH(int, before);
        QFETCH(bool, ignored);
        QFETCH(int, shown);
        Harness h;
        AppDelegate& d = *h.delegate;
        h.rig.monitor->store(kMode, static_cast<uint16_t>(before));
        if (ignored) {
            emulator::Faults faults;
            faults.ignoreChanges = true;
            h.rig.monitor->setFaults(faults);
        }
        using Modes = std::vector<std::optional<int64_t>>;
        Modes seen;  // at each refresh and at the completion, in order
        connect(&d, &AppDelegate::refreshed, this, [&] { seen.push_back(d.pbpMode); });
        connect(&d, &AppDelegate::operationFinished, this, [&] { seen.push_back(d.pbpMode); });

        d.refresh();
        d.togglePBP();

        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 2, kWorkTimeoutMs);
        // The refresh before reads the old mode; from the completion on the new one shows.
        QCOMPARE(seen, (Modes{before, shown, shown}));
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

    // A failed change's completion clears busy and submits the refresh before it raises the
    // alert, so the monitor is read again while the alert is open: the refresh publishes
    // before the user dismisses it.
    void failedChangeRefreshesUnderTheAlert() {
        EmulatedM34WQ rig;
        rig.monitor->store(vcpFeature(0x62), 50);
        emulator::Faults faults;
        faults.ignoreChanges = true;
        rig.monitor->setFaults(faults);
        AppDelegate* delegate = nullptr;
        int refreshes = 0;
        QStringList order;
        AppDelegate d(rig.bus, rig.time.sleeper(), [&](const QString&, const QString&) {
            order << (delegate->busy ? "alert, busy" : "alert, not busy");
            // The alert is modal: its own event loop runs what the ddc thread posts meanwhile.
            const bool read = QTest::qWaitFor([&] { return refreshes == 1; }, kWorkTimeoutMs);
            order << (read ? "re-read under the alert" : "not re-read under the alert");
            order << "dismissed";
        });
        delegate = &d;
        connect(&d, &AppDelegate::refreshed, this, [&] {
            ++refreshes;
            order << "refreshed";
        });
        connect(&d, &AppDelegate::operationFinished, this, [&] { order << "finished"; });

        d.values["volume"] = 12;
        d.change(row("volume"), 12);

        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 5, kWorkTimeoutMs);
        QCOMPARE(order, (QStringList{"alert, not busy", "refreshed", "re-read under the alert",
                                     "dismissed", "finished"}));
        QCOMPARE(d.values.at("volume"), 50);  // what the monitor kept
    }

    // Quit while a refresh waits on a monitor that stopped answering: the program ends without
    // sitting out the wait or the work queued behind it. The wait here would block until the
    // end of the test unless the controller cuts it short.
    void quitCutsARefreshShort() {
        EmulatedM34WQ rig;
        rig.bus.silence(Control::vcp(0x12));  // contrast: the fifth read of a refresh
        std::mutex mutex;
        std::condition_variable woken;
        bool waiting = false;
        bool cutShort = false;
        std::atomic<int> waitsAfterStop{0};
        Sleep virtualSleep = rig.time.sleeper();
        AppDelegate::Pause pause = [&](std::chrono::microseconds duration, const StopFlag& stop) {
            if (stop.requested()) {
                ++waitsAfterStop;
                return;
            }
            std::unique_lock lock(mutex);
            if (rig.bus.unanswered() == 0 || waiting) {  // blocks once, at the first retry
                lock.unlock();
                virtualSleep(duration);
                return;
            }
            waiting = true;
            woken.notify_all();
            lock.unlock();
            // A generous bound, so that a failure shows as a failure and not as a hang.
            const bool raised = stop.waitFor(std::chrono::seconds(30));
            lock.lock();
            cutShort = raised;
        };
        testing::AlertLog alerts;
        auto d = std::make_unique<AppDelegate>(rig.bus, pause, alerts.recorder());
        QSignalSpy refreshed(d.get(), &AppDelegate::refreshed);
        d->refresh();
        {
            std::unique_lock lock(mutex);
            QVERIFY(woken.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }));
        }
        for (int i = 0; i < 3; ++i) {
            d->refresh();  // queued behind: dropped at quit
        }
        d->menuNeedsUpdate();
        QAction* quit = d->menu->actions().last();
        QCOMPARE(quit->text(), QStringLiteral("Quit"));

        QTimer::singleShot(0, quit, &QAction::trigger);
        QCOMPARE(QApplication::exec(), 0);
        d.reset();  // the program's end: the controller goes

        std::unique_lock lock(mutex);
        QVERIFY(cutShort);
        QCOMPARE(refreshed.size(), 0);
        QCOMPARE(rig.emulated.openChannels(), 0);
        QVERIFY(alerts.calls.empty());
        // The rest of the interrupted refresh went on without waiting: its remaining retries
        // called the pause, which returned at once.
        QVERIFY(waitsAfterStop > 0);
    }

    // The program's pause ends when stop is raised, whether before or during the wait.
    void realTimePauseEndsOnStop() {
        const AppDelegate::Pause pause = AppDelegate::realTime();
        constexpr auto kLong = std::chrono::hours(1);
        StopFlag stopped;
        stopped.request();
        pause(kLong, stopped);  // returns at once, or the test times out

        StopFlag stop;
        auto waited = std::async(std::launch::async, [&] { pause(kLong, stop); });
        stop.request();
        QCOMPARE(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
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

        emit qobject_cast<SystemTrayItem*>(d.item)->tray->activated(reason);

        QCOMPARE(d.menu->isVisible(), opens);
        QCOMPARE(d.menu->actions().isEmpty(), !opens);
        // A second activation while it is open closes it.
        emit qobject_cast<SystemTrayItem*>(d.item)->tray->activated(reason);
        QVERIFY(!d.menu->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), opens ? 2 : 1, kWorkTimeoutMs);
    }

    // A tray that reports where it was clicked (a StatusNotifierItem host gives a point and no
    // geometry): the menu opens next to that point, not under it, and a second click closes it.
    void clickAtAPoint() {
        Harness h;
        AppDelegate& d = *h.delegate;
        d.applicationDidFinishLaunching();
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 1, kWorkTimeoutMs);
        const QPoint at(300, 4);

        emit d.item->clicked(at);

        QVERIFY(d.menu->isVisible());
        const QRect shown = d.menu->geometry();
        QVERIFY2(shown.top() > at.y() && !shown.contains(at),
                 qPrintable(QStringLiteral("menu at %1,%2").arg(shown.x()).arg(shown.y())));
        emit d.item->clicked(at);
        QVERIFY(!d.menu->isVisible());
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
