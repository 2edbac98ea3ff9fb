#pragma once
// What to tell a user whose desktop shows no tray. GNOME Shell has none of its own: its
// AppIndicator extension provides one, and GNOME Shell's extensions interface (served under the
// shell's own name on the session bus) tells whether that extension is installed and whether it
// is switched on.

#include <QString>
#include <QStringList>

class QDBusConnection;

namespace bipanel {

enum class GnomeTrayExtension {
    NotGnome,      // no GNOME Shell on the bus
    NotInstalled,  // GNOME Shell, without the AppIndicator extension
    Off,           // installed, switched off
    On,            // installed and on, but its tray is not there
};

// The AppIndicator extension's identifiers: upstream's (Debian, Fedora) and Ubuntu's.
extern const QStringList kAppIndicatorUuids;

// Asks GNOME Shell's extensions interface on `bus`, waiting a moment at most for its answer; sets
// `uuid` to the identifier of the extension found, if any.
GnomeTrayExtension gnomeTrayExtension(const QDBusConnection& bus, QString* uuid = nullptr);

// One line naming what is missing and how to get it; `uuid` names the extension to switch on.
QString noTrayHint(GnomeTrayExtension extension, const QString& uuid = {});

}  // namespace bipanel
