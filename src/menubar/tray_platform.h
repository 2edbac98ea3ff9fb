#pragma once
// What the tray face needs from the desktop it runs on. The desktop side under src/tray/
// provides it, one file a system: tray_platform_linux.cpp (X11 and Wayland) and
// tray_platform_macos.mm (the menu bar); the drawn icon comes from tray_icon.cpp.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace bipanel {

class TrayItem;

// Bipanel's icon, for every size a tray may ask for.
QIcon trayIcon();

// Before Qt starts: which of Qt's platforms can show the tray face here.
struct PlatformChoice {
    std::string platforms;  // for Qt's -platform option, ';' between; empty: Qt's own choice
    std::string whyNot;     // when not empty: none can start, and this says why in one line
};
PlatformChoice choosePlatform();

// Once the application object exists: whether windows draw their own title bar, where nobody
// frames them.
bool windowNeedsOwnTitleBar();

// Once the application object exists: whatever the desktop needs of a tray-only program.
void settleIntoDesktop();

// Names the calling thread, as debuggers and crash reports show it (cut to what the system
// keeps).
void nameThisThread(const std::string& name);

// Where the menu's top-left corner goes for a click on the icon, given the icon's geometry
// (empty when the desktop does not tell), the pointer's position and the menu's size.
QPoint menuPosition(const QRect& icon, const QPoint& pointer, const QSize& menu);

// Just before the menu pops up or an alert opens: the program becomes the active one where an
// accessory that is not would get no keyboard in its menu and open its alert behind the front
// program (the macOS menu bar); nothing where the desktop sees to it.
void comeForward();

// One tray per user session, where the desktop does not see to it. Before Qt starts: when a
// tray of this `program` already runs, asks it to open its menu and returns the status to end
// with; returns nothing when this start is to be the tray.
std::optional<int> joinRunningTray(const QString& program);

// Once the application object exists: a later start's request to open the menu calls `open`,
// with the token its launcher gave it to bring a window forward (empty when none); a command's
// word that it changed the monitor calls `refresh`.
void answerLaterStarts(std::function<void(const QString& activationToken)> open,
                       std::function<void()> refresh);

// How long the program waits for a tray before it opens its window instead: a panel that
// starts with the session is there by then.
inline constexpr std::chrono::seconds kTrayGrace{5};

// Whether there is a tray to show the icon in.
enum class TrayOutlook {
    There,       // there, or came within the wait
    NotYet,      // none yet; one may come later
    Impossible,  // the platform has no way to show one
};

// Once the application object exists, before the first tray icon is made: whether there is a
// tray to show the icon in, waiting up to `bound` for one where the desktop may start it later.
// What it says while it waits names kTrayGrace, the bound the program passes.
TrayOutlook trayAvailable(std::chrono::milliseconds bound);

// Where no tray has come: one line that names what is missing and how to get it.
QString missingTrayHint();

// Where no tray has come: calls `came` once, when one does. The watch goes with `owner`.
void watchForTray(QObject* owner, std::function<void()> came);

// Once a tray is there: the icon for it, made for the tray the desktop has, with no parent.
TrayItem* makeTrayItem();

// After the menu has closed: memory the program's allocator keeps free goes back to the system.
void giveBackFreeMemory();

}  // namespace bipanel
