// Every operation of the tray controller against every fault switch of the emulated monitor,
// through the real ddc thread on virtual time. The command line is the oracle: an operation
// raises exactly the one alert whose text the matching command prints as its error (none when
// the command succeeds), and a refresh finds the monitor exactly when `status` does. Each cell
// also asserts that busy is cleared, that the refresh after an operation publishes, that the
// virtual time stays within the link's bounds and that every channel is released.

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/settings.h"
#include "cli/run_command.h"
#include "link/pbp_error.h"
#include "menubar/app_delegate.h"
#include "support/link_bounds.h"
#include "support/striking_bus.h"
#include "support/tray_test_support.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::Faults;
using std::chrono::microseconds;
using testing::StrikingBus;
namespace bounds = testing::bounds;

constexpr int kWorkTimeoutMs = 30'000;  // the ddc thread, under a sanitizer
constexpr int kPersistent = 1'000'000;

struct FaultRow {
    const char* name;
    int strikeAt;
    Faults faults;
};

const FaultRow kFaults[] = {
    {"none", StrikingBus::kOnceFound, {}},
    {"failed_writes_4", StrikingBus::kOnceFound, {.failWrites = 4}},
    {"failed_writes_9", StrikingBus::kOnceFound, {.failWrites = 9}},
    {"failed_writes_persistent", StrikingBus::kOnceFound, {.failWrites = kPersistent}},
    {"failed_reads_4", StrikingBus::kOnceFound, {.failReads = 4}},
    {"failed_reads_persistent", StrikingBus::kOnceFound, {.failReads = kPersistent}},
    {"corrupt_checksums_4", StrikingBus::kOnceFound, {.corruptChecksums = 4}},
    {"corrupt_checksums_persistent", StrikingBus::kOnceFound, {.corruptChecksums = kPersistent}},
    {"error_replies_4", StrikingBus::kOnceFound, {.errorReplies = 4}},
    {"error_replies_persistent", StrikingBus::kOnceFound, {.errorReplies = kPersistent}},
    {"ignored_changes", StrikingBus::kOnceFound, {.ignoreChanges = true}},
    {"late_change_12", StrikingBus::kOnceFound, {.changeAfterReads = 12}},
    {"late_change_13", StrikingBus::kOnceFound, {.changeAfterReads = 13}},
    {"late_change_persistent", StrikingBus::kOnceFound, {.changeAfterReads = kPersistent}},
    {"vanishes_at_once", StrikingBus::kOnceFound, {.absent = true}},
    {"vanishes_after_8_transfers", StrikingBus::kOnceFound, {.vanishAfterTransfers = 8}},
    {"returns_after_9_transfers",
     StrikingBus::kOnceFound,
     {.absent = true, .returnAfterTransfers = 9}},
    {"returns_after_10_transfers",
     StrikingBus::kOnceFound,
     {.absent = true, .returnAfterTransfers = 10}},
    {"no_monitor", StrikingBus::kBeforeSearch, {.absent = true}},
    {"returns_during_the_search",
     StrikingBus::kBeforeSearch,
     {.absent = true, .returnAfterTransfers = 4}},
};

struct Operation {
    const char* name;
    std::function<void(AppDelegate&)> start;  // empty: a refresh on its own
    std::vector<std::string> command;         // the command line's counterpart
    microseconds bound;                       // the operation's work, without the refresh after
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"refresh", {}, {"status"}, microseconds{0}},
        {"togglePBP",
         [](AppDelegate& d) { d.togglePBP(); },
         {"toggle"},
         bounds::kCreation + bounds::kGet + bounds::kPBPSet},
        {"change_brightness",
         [](AppDelegate& d) { d.change(*findSetting("brightness"), 30); },
         {"set", "brightness", "30"},
         bounds::kCreation + bounds::kSet},
        {"change_osd_time",
         [](AppDelegate& d) { d.change(*findSetting("osd-time"), 1); },
         {"set", "osd-time", "10s"},
         bounds::kCreation + bounds::kSet},
        {"change_second_input",
         [](AppDelegate& d) { d.change(*findSetting("second-input"), 2); },
         {"source", "dp"},
         bounds::kCreation + bounds::kSet},
    };
    return all;
}

// A refresh opens the monitor, reads the mode and every row.
constexpr microseconds kRefreshBound = bounds::kCreation + static_cast<int>(1 + 18) * bounds::kGet;

// What the command line says under the same fault: the error text, or empty when it succeeds.
std::string commandLineError(const FaultRow& fault, const std::vector<std::string>& args) {
    testing::VirtualTime time;
    auto monitor = std::make_shared<emulator::M34WQ>(time.clock());
    emulator::EmulatedDisplayBus emulated(monitor);
    StrikingBus bus(emulated, *monitor, fault.faults, fault.strikeAt);
    std::ostringstream out;
    std::ostringstream err;
    if (runCommand(args, bus, time.sleeper(), out, err) == kStatusDone) {
        return {};
    }
    // The error line alone: a line after it (the cause, or where to look) is the terminal's.
    std::string text = err.str();
    text.erase(0, std::string("Error: ").size());
    return text.substr(0, text.find('\n'));
}

}  // namespace

class AppDelegateFaultMatrix : public QObject {
    Q_OBJECT

  private slots:
    // The oracle itself tells the failures apart, so the matrix meets each of them.
    void theCommandLineNamesEachFailure() {
        auto error = [](const char* fault, std::vector<std::string> args) {
            for (const FaultRow& row : kFaults) {
                if (std::string(row.name) == fault) {
                    return commandLineError(row, args);
                }
            }
            return std::string("no such row");
        };
        QCOMPARE(error("none", {"toggle"}), std::string());
        QCOMPARE(error("vanishes_at_once", {"toggle"}), std::string(kNoReply));
        QCOMPARE(error("ignored_changes", {"set", "brightness", "30"}), std::string(kNotAccepted));
        QCOMPARE(error("no_monitor", {"status"}), std::string(kNotFound));
    }

    void everyOperation_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("operation");
        for (int f = 0; f < static_cast<int>(std::size(kFaults)); ++f) {
            for (int o = 0; o < static_cast<int>(operations().size()); ++o) {
                QTest::addRow("%s | %s", kFaults[f].name, operations()[o].name) << f << o;
            }
        }
    }

    void everyOperation() {
        QFETCH(int, fault);
        QFETCH(int, operation);
        const FaultRow& row = kFaults[fault];
        const Operation& op = operations()[static_cast<std::size_t>(operation)];
        const std::string expected = commandLineError(row, op.command);

        testing::SharedVirtualTime time;
        auto monitor = std::make_shared<emulator::M34WQ>(time.clock());
        emulator::EmulatedDisplayBus emulated(monitor);
        StrikingBus bus(emulated, *monitor, row.faults, row.strikeAt);
        testing::AlertLog alerts;
        {
            AppDelegate d(bus, time.sleeper(), alerts.recorder());
            QSignalSpy refreshed(&d, &AppDelegate::refreshed);
            QSignalSpy finished(&d, &AppDelegate::operationFinished);

            if (op.start) {
                op.start(d);
                QVERIFY(d.busy);
                QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWorkTimeoutMs);
                QVERIFY(!d.busy);
                std::vector<std::pair<QString, QString>> want;
                if (!expected.empty()) {
                    want.emplace_back("M34WQ", QString::fromStdString(expected));
                }
                QCOMPARE(alerts.calls, want);
            } else {
                d.refresh();
            }
            // The refresh (submitted by the completion, or on its own) publishes silently.
            QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, kWorkTimeoutMs);
            QVERIFY(alerts.calls.size() <= 1);
            if (!op.start) {
                QVERIFY(alerts.calls.empty());
                QCOMPARE(d.found, expected != kNotFound);
                if (expected.empty()) {  // everything that status lists is in the menu
                    QVERIFY(d.pbpMode.has_value());
                    QCOMPARE(d.values.size(), settings.size());
                }
            }
            for (const auto& [id, value] : d.values) {
                QVERIFY(findSetting(id) != nullptr);
            }
        }
        const microseconds spent = time.clock()();
        QVERIFY2(spent <= op.bound + kRefreshBound,
                 qPrintable(QString("%1 virtual µs spent").arg(spent.count())));
        QCOMPARE(emulated.openChannels(), 0);
    }
};

}  // namespace bipanel

QTEST_MAIN(bipanel::AppDelegateFaultMatrix)
#include "app_delegate_fault_matrix_test.moc"
