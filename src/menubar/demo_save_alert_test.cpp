// The tray on the demo's shared monitor: a change that could not be saved raises the alert with
// the same text the command line prints, and the next refresh shows the monitor as it was.

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>

#include "catalogue/settings.h"
#include "cli/demo_display_bus.h"
#include "menubar/app_delegate.h"
#include "support/tray_test_support.h"

namespace bipanel {

class DemoSaveAlertTest : public QObject {
    Q_OBJECT

  private slots:
    void failedSave_data() {
        QTest::addColumn<QString>("where");  // the state file's path; empty: none
        QTest::addColumn<QString>("alert");
        QTest::newRow("no state folder")
            << QString()
            << "M34WQ / Could not save the demo monitor's state: neither XDG_STATE_HOME nor HOME "
               "is an absolute path";
        QTest::newRow("not a folder")
            << "/dev/null/bipanel/demo-monitor"
            << "M34WQ / Could not save the demo monitor's state to /dev/null/bipanel/demo-monitor: "
               "Not a directory";
    }
    void failedSave() {
        QFETCH(QString, where);
        QFETCH(QString, alert);
        testing::SharedVirtualTime time;
        std::optional<std::filesystem::path> path;
        if (!where.isEmpty()) {
            path = where.toStdString();
        }
        DemoDisplayBus bus(path, time.clock(), [](std::chrono::microseconds) {});
        testing::AlertLog alerts;
        AppDelegate d(bus, time.sleeper(), alerts.recorder());
        QSignalSpy refreshed(&d, &AppDelegate::refreshed);
        QSignalSpy finished(&d, &AppDelegate::operationFinished);

        d.change(*findSetting("brightness"), 30);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30'000);
        QCOMPARE(alerts.calls.size(), std::size_t{1});
        QCOMPARE(alerts.calls[0].first + " / " + alerts.calls[0].second, alert);
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, 30'000);
        QCOMPARE(d.values.at("brightness"), 80);  // the change did not last
    }
};

}  // namespace bipanel

QTEST_MAIN(bipanel::DemoSaveAlertTest)
#include "demo_save_alert_test.moc"
