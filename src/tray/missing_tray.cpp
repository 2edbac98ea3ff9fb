/*
 * Asks GNOME Shell over the session bus about its AppIndicator extension and turns the answer into
 * a one-line hint. gnomeTrayExtension first checks that the shell's name is on the bus. It then
 * calls GetExtensionInfo for each identifier in kAppIndicatorUuids, in order, and stops at the
 * first one the shell describes. noTrayHint turns the resulting state, and the identifier found,
 * into text; when no identifier is passed it names the first entry of the same list.
 */
#include "tray/missing_tray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace bipanel {
namespace {

// GNOME Shell serves its extensions interface on its own name and object; the name
// org.gnome.Shell.Extensions is the Extensions app's, which runs only while it is open.
const QString kShellService = QStringLiteral("org.gnome.Shell");
const QString kShellPath = QStringLiteral("/org/gnome/Shell");
const QString kExtensionsInterface = QStringLiteral("org.gnome.Shell.Extensions");
constexpr int kAnswerTimeoutMs = 2000;
constexpr double kEnabled = 1;  // GNOME Shell's ExtensionState.ENABLED

}  // namespace

const QStringList kAppIndicatorUuids{QStringLiteral("appindicatorsupport@rgcjonas.gmail.com"),
                                     QStringLiteral("ubuntu-appindicators@ubuntu.com")};

// The list's order decides ties: the first identifier with a description settles On or Off, even
// when a later one is enabled. Each call blocks for up to kAnswerTimeoutMs, so two unanswered
// calls hold the caller for about 4 s.
GnomeTrayExtension gnomeTrayExtension(const QDBusConnection& bus, QString* uuid) {
    // A disconnected bus, or a bus without the shell's name, counts as not GNOME, and no call is
    // made.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kShellService)) {
        return GnomeTrayExtension::NotGnome;
    }
    for (const QString& known : kAppIndicatorUuids) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kShellService, kShellPath, kExtensionsInterface, QStringLiteral("GetExtensionInfo"));
        call << known;
        // An extension GNOME Shell does not know has an empty description.
        const QDBusReply<QVariantMap> info = bus.call(call, QDBus::Block, kAnswerTimeoutMs);
        // A failed or timed-out call is treated like an extension the shell does not know, and the
        // next identifier is tried.
        if (!info.isValid() || info.value().isEmpty()) {
            continue;
        }
        if (uuid) {
            *uuid = known;
        }
        return info.value().value(QStringLiteral("state")).toDouble() == kEnabled
                   ? GnomeTrayExtension::On
                   : GnomeTrayExtension::Off;
    }
    // No identifier was described, so `uuid` is left as the caller passed it.
    return GnomeTrayExtension::NotInstalled;
}

QString noTrayHint(GnomeTrayExtension extension, const QString& uuid) {
    switch (extension) {
        case GnomeTrayExtension::NotInstalled:
            return QStringLiteral(
                "no system tray: GNOME Shell shows tray icons only with its AppIndicator "
                "extension, which is not installed (package gnome-shell-extension-appindicator)");
        // An empty `uuid` falls back to the list's first identifier in the enable command.
        case GnomeTrayExtension::Off:
            return QStringLiteral(
                       "no system tray: GNOME Shell's AppIndicator extension is installed but "
                       "switched "
                       "off; turn it on in the Extensions app or with gnome-extensions enable %1")
                .arg(uuid.isEmpty() ? kAppIndicatorUuids.first() : uuid);
        case GnomeTrayExtension::On:
            return QStringLiteral(
                "no system tray yet: GNOME Shell's AppIndicator extension is on but its tray has "
                "not come");
        case GnomeTrayExtension::NotGnome:
            break;
    }
    return QStringLiteral(
        "no system tray: the icon needs a panel with a tray (StatusNotifierItem or XEmbed), such "
        "as waybar with its tray module on sway");
}

}  // namespace bipanel
