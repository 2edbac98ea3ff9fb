#include "tray/missing_tray.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/private_session_bus.h"

namespace bipanel {
namespace {

// Each case names what is missing and how to get it, on one line.
TEST(MissingTray, HintNamesWhatIsMissingAndHowToGetIt) {
    const struct {
        GnomeTrayExtension extension;
        std::string names;
        std::string fix;
    } cases[] = {
        {GnomeTrayExtension::NotInstalled, "AppIndicator extension, which is not installed",
         "gnome-shell-extension-appindicator"},
        {GnomeTrayExtension::Off, "installed but switched off",
         "gnome-extensions enable appindicatorsupport@rgcjonas.gmail.com"},
        {GnomeTrayExtension::On, "extension is on but its tray has not come", ""},
        {GnomeTrayExtension::NotGnome, "a panel with a tray", "waybar with its tray module"},
    };
    for (const auto& c : cases) {
        const std::string hint = noTrayHint(c.extension).toStdString();
        EXPECT_NE(hint.find(c.names), std::string::npos) << hint;
        EXPECT_NE(hint.find(c.fix), std::string::npos) << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
    }
    // The extension to switch on is the one GNOME Shell has (Debian 12's is Ubuntu's).
    EXPECT_NE(noTrayHint(GnomeTrayExtension::Off, "ubuntu-appindicators@ubuntu.com")
                  .toStdString()
                  .find("gnome-extensions enable ubuntu-appindicators@ubuntu.com"),
              std::string::npos);
}

// A stand-in for GNOME Shell's extensions service: GetExtensionInfo describes the extensions it
// is given, by identifier, and answers an empty description for any other, as the shell does. It
// answers from a thread of its own, since the query waits for its answer without running events.
class ShellExtensionsStandIn : public QDBusVirtualObject {
  public:
    explicit ShellExtensionsStandIn(std::map<QString, double> states)
        : states_(std::move(states)) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetExtensionInfo") ||
            message.arguments().size() != 1) {
            return false;
        }
        const QString uuid = message.arguments().at(0).toString();
        QVariantMap info;
        if (const auto known = states_.find(uuid); known != states_.end()) {
            info = {{QStringLiteral("uuid"), uuid},
                    {QStringLiteral("name"),
                     QStringLiteral("AppIndicator and KStatusNotifierItem Support")},
                    {QStringLiteral("state"), known->second}};
        }
        return connection.send(message.createReply(QVariantList{info}));
    }
    QString introspect(const QString&) const override { return {}; }

  private:
    std::map<QString, double> states_;
};

// On a session bus of its own: no shell; a shell without the extension; with it switched off,
// or on, under either identifier.
TEST(MissingTray, AsksGnomeShellWhetherTheExtensionIsInstalledAndOn) {
    int argc = 1;
    char name[] = "missing_tray_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testing::PrivateBus daemon;
    daemon.start();
    if (!daemon.started) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const QString upstream = QStringLiteral("appindicatorsupport@rgcjonas.gmail.com");
    const QString ubuntu = QStringLiteral("ubuntu-appindicators@ubuntu.com");
    constexpr double kEnabled = 1;
    constexpr double kDisabled = 2;
    const struct {
        const char* name;
        std::optional<std::map<QString, double>> shell;  // none: no shell on the bus
        GnomeTrayExtension expected;
        QString uuid;
    } cases[] = {
        {"no shell", std::nullopt, GnomeTrayExtension::NotGnome, {}},
        {"not installed",
         std::map<QString, double>{{QStringLiteral("other@example.org"), kEnabled}},
         GnomeTrayExtension::NotInstalled,
         {}},
        {"Ubuntu's, off", std::map<QString, double>{{ubuntu, kDisabled}}, GnomeTrayExtension::Off,
         ubuntu},
        {"upstream's, off", std::map<QString, double>{{upstream, kDisabled}},
         GnomeTrayExtension::Off, upstream},
        {"Ubuntu's, on", std::map<QString, double>{{ubuntu, kEnabled}}, GnomeTrayExtension::On,
         ubuntu},
        {"upstream's on, Ubuntu's off",
         std::map<QString, double>{{upstream, kEnabled}, {ubuntu, kDisabled}},
         GnomeTrayExtension::On, upstream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QDBusConnection program =
                QDBusConnection::connectToBus(daemon.address, QStringLiteral("program"));
            QDBusConnection shell =
                QDBusConnection::connectToBus(daemon.address, QStringLiteral("shell"));
            ASSERT_TRUE(program.isConnected() && shell.isConnected());
            QThread answering;
            std::unique_ptr<ShellExtensionsStandIn> standIn;
            if (c.shell) {
                standIn = std::make_unique<ShellExtensionsStandIn>(*c.shell);
                standIn->moveToThread(&answering);
                answering.start();
                ASSERT_TRUE(shell.registerVirtualObject(
                    QStringLiteral("/org/gnome/Shell/Extensions"), standIn.get()));
                ASSERT_TRUE(shell.registerService(QStringLiteral("org.gnome.Shell.Extensions")));
            }
            QString uuid;
            EXPECT_EQ(gnomeTrayExtension(program, &uuid), c.expected);
            EXPECT_EQ(uuid, c.uuid);
            if (c.shell) {
                shell.unregisterService(QStringLiteral("org.gnome.Shell.Extensions"));
                shell.unregisterObject(QStringLiteral("/org/gnome/Shell/Extensions"));
                answering.quit();
                answering.wait();
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
    }
    // A program without a session bus is not on GNOME Shell either.
    EXPECT_EQ(gnomeTrayExtension(QDBusConnection(QStringLiteral("absent"))),
              GnomeTrayExtension::NotGnome);
}

}  // namespace
}  // namespace bipanel
