#include "tray/missing_tray.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariantMap>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "support/private_session_bus.h"

namespace bipanel {

void PrintTo(GnomeTrayExtension extension, std::ostream* out) {
    constexpr const char* kNames[] = {"NotGnome", "NotInstalled", "Off", "On"};
    *out << kNames[static_cast<int>(extension)];
}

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

// A stand-in for GNOME Shell's extensions interface, on the shell's name and object (not on
// org.gnome.Shell.Extensions, the Extensions app's name): GetExtensionInfo describes the extensions
// it is given, by identifier, and answers an empty description for any other, as the shell does. It
// answers from a thread of its own, since the query waits for its answer without running events.
class ShellExtensionsStandIn : public QDBusVirtualObject {
  public:
    explicit ShellExtensionsStandIn(std::map<QString, double> states)
        : states_(std::move(states)) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.gnome.Shell.Extensions") ||
            message.member() != QLatin1String("GetExtensionInfo") ||
            message.arguments().size() != 1) {
            return false;
        }
        const QString uuid = message.arguments().at(0).toString();
        const std::lock_guard lock(mutex_);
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

    // Its answers are made on the answering thread: the lock orders them before its end.
    ~ShellExtensionsStandIn() override { const std::lock_guard lock(mutex_); }

  private:
    std::mutex mutex_;
    std::map<QString, double> states_;
};

// On a session bus of its own: no shell; only the Extensions app, whose name is not the shell's;
// a shell without the extension; with it switched off, or on, under either identifier.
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
    const QString shellName = QStringLiteral("org.gnome.Shell");
    const QString shellPath = QStringLiteral("/org/gnome/Shell");
    constexpr double kEnabled = 1;
    constexpr double kDisabled = 2;
    using States = std::map<QString, double>;
    const struct {
        const char* name;
        QString service;  // the name the stand-in owns; empty: none on the bus
        QString path;     // where it serves
        States states;
        GnomeTrayExtension expected;
        QString uuid;
    } cases[] = {
        {"no shell", {}, {}, {}, GnomeTrayExtension::NotGnome, {}},
        {"the Extensions app alone",
         QStringLiteral("org.gnome.Shell.Extensions"),
         QStringLiteral("/org/gnome/Shell/Extensions"),
         States{{ubuntu, kDisabled}},
         GnomeTrayExtension::NotGnome,
         {}},
        {"not installed",
         shellName,
         shellPath,
         States{{QStringLiteral("other@example.org"), kEnabled}},
         GnomeTrayExtension::NotInstalled,
         {}},
        {"Ubuntu's, off", shellName, shellPath, States{{ubuntu, kDisabled}},
         GnomeTrayExtension::Off, ubuntu},
        {"upstream's, off", shellName, shellPath, States{{upstream, kDisabled}},
         GnomeTrayExtension::Off, upstream},
        {"Ubuntu's, on", shellName, shellPath, States{{ubuntu, kEnabled}}, GnomeTrayExtension::On,
         ubuntu},
        {"upstream's on, Ubuntu's off", shellName, shellPath,
         States{{upstream, kEnabled}, {ubuntu, kDisabled}}, GnomeTrayExtension::On, upstream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QDBusConnection program =
                QDBusConnection::connectToBus(daemon.address, QStringLiteral("program"));
            QDBusConnection shell =
                QDBusConnection::connectToBus(daemon.address, QStringLiteral("shell"));
            EXPECT_TRUE(program.isConnected() && shell.isConnected());
            QThread answering;
            ShellExtensionsStandIn standIn(c.states);
            if (!c.service.isEmpty()) {
                standIn.moveToThread(&answering);
                answering.start();
                EXPECT_TRUE(shell.registerVirtualObject(c.path, &standIn));
                EXPECT_TRUE(shell.registerService(c.service));
            }
            QString uuid;
            EXPECT_EQ(gnomeTrayExtension(program, &uuid), c.expected);
            EXPECT_EQ(uuid.toStdString(), c.uuid.toStdString());
            if (!c.service.isEmpty()) {
                shell.unregisterService(c.service);
                shell.unregisterObject(c.path);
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
