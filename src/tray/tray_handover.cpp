// One tray per user session on every desktop: a later start of the program, from a terminal, a
// login item or a launcher, hands over to the tray that runs through its socket (tray_instance.h)
// and ends. Launch Services keeps one copy of an app that is opened again, but not of a program
// started from a terminal, so the menu bar takes the same way as X11 and Wayland.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "menubar/tray_platform.h"
#include "tray/tray_instance.h"

namespace bipanel {
namespace {

// The tray of this session, between this start becoming it and the application object taking
// it over.
TrayInstance* session = nullptr;

}  // namespace

std::optional<int> joinRunningTray(const QString& program) {
    auto instance = std::make_unique<TrayInstance>(program);
    // A launcher on Wayland hands the program it starts a token to bring a window forward with;
    // the tray that runs gets it, since its window is the one to come forward.
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) {
        instance->setActivationToken(token);
    }
    switch (instance->claim()) {
        case TrayInstance::Role::First:
            if (!instance->problem().isEmpty()) {
                std::fprintf(stderr, "bipanel: %s\n", qPrintable(instance->problem()));
            }
            session = instance.release();  // owned by the application object once it serves
            return std::nullopt;
        case TrayInstance::Role::HandedOver:
            return 0;
        case TrayInstance::Role::Silent:
            std::fputs("bipanel: another bipanel tray is running but does not answer\n", stderr);
            return 1;
    }
    return std::nullopt;
}

void answerLaterStarts(std::function<void(const QString&)> open, std::function<void()> refresh) {
    if (!session) {
        return;
    }
    // Goes with the application object, which ends the event loop it answers from.
    session->setParent(QCoreApplication::instance());
    QObject::connect(session, &TrayInstance::openRequested, session, std::move(open));
    QObject::connect(session, &TrayInstance::refreshRequested, session, std::move(refresh));
    session->serve();
    session = nullptr;
}

}  // namespace bipanel
