#include "menubar/app_delegate.h"

#include <QCursor>
#include <QMenu>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

#include "catalogue/monitor_values.h"
#include "catalogue/settings.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "menubar/tray_icon.h"
#include "menubar/tray_menu.h"
#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

const QString kAlertTitle = QStringLiteral("M34WQ");

}  // namespace

AppDelegate::AppDelegate(DisplayBus& bus, Sleep sleep, Alert alert, QObject* parent)
    : QObject(parent),
      item(new QSystemTrayIcon(this)),
      menu(new TrayMenu),
      bus_(bus),
      sleep_(std::move(sleep)),
      alert_(std::move(alert)),
      ddc("ddc") {}

AppDelegate::~AppDelegate() {
    // Work items and the steps they post refer to this controller: end the queue first.
    ddc.stop();
    delete menu;
}

void AppDelegate::applicationDidFinishLaunching() {
    item->setIcon(trayIcon());
    item->setToolTip(QStringLiteral("Monitor"));
    // The menu is popped up here rather than attached with setContextMenu: a StatusNotifierItem
    // tray would export it over DBusMenu, which carries no widgets, and the sliders would vanish.
    connect(item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        // A press that follows the one which closed the menu soon enough counts as a double
        // click; it is a click on a closed menu all the same.
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context ||
            why == QSystemTrayIcon::DoubleClick) {
            popup();
        }
    });
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    connect(menu, &QMenu::aboutToHide, this, &AppDelegate::menuDidClose);
    item->show();
    refresh();
    auto* timer = new QTimer(this);  // a child: it never outlives the controller
    timer->setInterval(kRefreshIntervalMs);
    connect(timer, &QTimer::timeout, this, &AppDelegate::refresh);
    timer->start();
}

void AppDelegate::popup() {
    if (menu->isVisible()) {
        menu->hide();  // a second activation closes the menu
        return;
    }
    // Built here rather than on aboutToShow, so that its size is known before it is placed.
    menuNeedsUpdate();
    const QPoint at = menuPosition(item->geometry(), QCursor::pos(), menu->sizeHint());
    const QSignalBlocker built(menu);
    menu->popup(at);
}

void AppDelegate::menuDidClose() {
    refresh();
}

void AppDelegate::refresh() {
    ddc.submit([this] {
        std::optional<Monitor> monitor;
        try {
            monitor.emplace(bus_, queueSleep());
        } catch (const PBPError&) {
            post([this] {
                found = false;
                emit refreshed();
            });
            return;
        }
        std::optional<int64_t> mode;
        try {
            mode = monitor->get(kPBPMode);
        } catch (const PBPError&) {
        }
        std::map<std::string, int64_t> read;
        for (const Setting& row : settings) {
            try {
                read[row.id] = value(*monitor, row);
            } catch (const PBPError&) {
                // A row that does not answer is left out.
            }
        }
        post([this, mode, read = std::move(read)]() mutable {
            found = true;
            pbpMode = mode;
            values = std::move(read);
            emit refreshed();
        });
    });
}

void AppDelegate::run(Operation operation) {
    busy = true;
    ddc.submit([this, operation = std::move(operation)] {
        std::optional<std::string> error;
        try {
            Monitor monitor(bus_, queueSleep());
            operation(monitor);
        } catch (const PBPError& failure) {
            error = failure.description();
        }
        post([this, error] {
            busy = false;
            refresh();
            if (error && alert_) {
                alert_(kAlertTitle, QString::fromStdString(*error));
            }
            emit operationFinished();
        });
    });
}

void AppDelegate::togglePBP() {
    run([](Monitor& monitor) {
        if (monitor.get(kPBPMode) == 2) {
            monitor.pbpOff();
        } else {
            monitor.pbpOn();
        }
    });
}

void AppDelegate::change(const Setting& setting, int64_t value) {
    run([row = setting, value](Monitor& monitor) { apply(monitor, row, value); });
}

Sleep AppDelegate::queueSleep() {
    // Once the program is ending, the item still running finishes without waiting on the
    // monitor's timing, so quitting is not held up by a slow refresh.
    return [this](std::chrono::microseconds duration) {
        if (!ddc.stopping()) {
            sleep_(duration);
        }
    };
}

void AppDelegate::post(std::function<void()> step) {
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(step));
    }
    QMetaObject::invokeMethod(this, "runPostedSteps", Qt::QueuedConnection);
}

void AppDelegate::runPostedSteps() {
    // A step may open a modal alert whose event loop runs later steps; each is taken once.
    for (;;) {
        std::function<void()> step;
        {
            std::lock_guard lock(postedMutex_);
            if (posted_.empty()) {
                return;
            }
            step = std::move(posted_.front());
            posted_.pop_front();
        }
        step();
    }
}

}  // namespace bipanel
