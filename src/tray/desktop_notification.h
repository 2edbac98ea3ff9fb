#pragma once
// One desktop notification through the session's org.freedesktop.Notifications service, for a
// command started from a desktop action that failed. Runs in a program that has no application
// object yet, and says nothing of its own: what Qt would print, then and until the process
// ends, is dropped.

#include <QString>

namespace bipanel {

// Shows `text` under `title`; false when no service took it. Waits at most a second in all, and
// only for a service that is running: none is started for it.
bool notifyDesktop(const QString& title, const QString& text);

}  // namespace bipanel
