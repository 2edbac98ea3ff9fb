#include "menubar/app_delegate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>
#include <memory>
#include <mutex>
#include <utility>

#include "catalogue/monitor_values.h"
#include "catalogue/settings.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "menubar/tray_menu.h"
#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

const QString kAlertTitle = QStringLiteral("M34WQ");

}  // namespace

AppDelegate::Pause AppDelegate::realTime() {
    return [](std::chrono::microseconds duration, const StopFlag& stop) { stop.waitFor(duration); };
}

AppDelegate::AppDelegate(DisplayBus& bus, Pause pause, Alert alert, TrayItem* trayItem,
                         QObject* parent)
    : QObject(parent),
      item(trayItem ? trayItem : new SystemTrayItem),
      menu(new TrayMenu),
      bus_(bus),
      pause_(std::move(pause)),
      alert_(std::move(alert)),
      ddc("ddc") {
    item->setParent(this);
}

AppDelegate::AppDelegate(DisplayBus& bus, Sleep sleep, Alert alert, TrayItem* trayItem,
                         QObject* parent)
    : AppDelegate(
          bus,
          [sleep = std::move(sleep)](std::chrono::microseconds duration, const StopFlag& stop) {
              if (!stop.requested()) {
                  sleep(duration);
              }
          },
          std::move(alert), trayItem, parent) {}

AppDelegate::~AppDelegate() {
    // Work items and the steps they post refer to this controller: end the queue first.
    ddc.stop();
    delete menu;
}

void AppDelegate::applicationDidFinishLaunching() {
    // Bipanel's own menu, with its sliders, is popped up here; hosts that draw the menu
    // themselves get the rows exported, and are told whenever the state they show changes.
    connect(item, &TrayItem::clicked, this, &AppDelegate::popup);
    item->exportMenu(*this);
    connect(this, &AppDelegate::refreshed, item, &TrayItem::menuChanged);
    connect(this, &AppDelegate::operationFinished, item, &TrayItem::menuChanged);
    connect(this, &AppDelegate::refreshed, this, &AppDelegate::updateOpenMenu);
    connect(this, &AppDelegate::operationFinished, this, &AppDelegate::updateOpenMenu);
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    connect(menu, &QMenu::aboutToHide, this, &AppDelegate::menuDidClose);
    item->show(trayIcon(), QStringLiteral("Monitor"));
    refresh();
    auto* timer = new QTimer(this);  // a child: it never outlives the controller
    timer->setInterval(kRefreshIntervalMs);
    connect(timer, &QTimer::timeout, this, &AppDelegate::refresh);
    timer->start();
}

void AppDelegate::popup(QPoint at) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return;
    }
    if (menu->isVisible()) {
        menu->hide();  // a second activation closes the menu
        return;
    }
    // Built here rather than on aboutToShow, so that its size is known before it is placed.
    menuNeedsUpdate();
    const QPoint pointer = at.isNull() ? QCursor::pos() : at;
    const QPoint corner = menuPosition(item->geometry(), pointer, menu->sizeHint());
    const QSignalBlocker built(menu);
    comeForward();
    menu->popup(corner);
}

void AppDelegate::menuDidClose() {
    refresh();
}

void AppDelegate::requestRefresh() {
    if (waitingRefreshes_.load() == 0) {
        refresh();
    }
}

void AppDelegate::refresh() {
    const uint64_t ticket = ++submitted_;
    ++waitingRefreshes_;
    ddc.submit([this, ticket] {
        --waitingRefreshes_;
        std::optional<Monitor> monitor;
        try {
            monitor.emplace(bus_, queueSleep());
        } catch (const PBPError&) {
            // Asked at once, before other work on the bus can replace what it saw.
            post([this, cause = bus_.failureCause()]() mutable {
                found = false;
                notFoundCause = std::move(cause);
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
        post([this, ticket, mode, read = std::move(read)]() mutable {
            publish(ticket, mode, std::move(read));
        });
    });
}

void AppDelegate::publish(uint64_t ticket, std::optional<int64_t> mode,
                          std::map<std::string, int64_t> read) {
    // What this refresh read of a setting changed after it was submitted is older than the
    // change: the changed value stays until a refresh submitted after the change reads it.
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.ticket > ticket) {
            read[it->first] = it->second.value;
            ++it;
        } else {
            it = held_.erase(it);
        }
    }
    found = true;
    notFoundCause.clear();
    pbpMode = mode;
    values = std::move(read);
    emit refreshed();
}

uint64_t AppDelegate::run(Operation operation, std::function<void()> succeeded) {
    busy = true;
    item->menuChanged();
    const uint64_t ticket = ++submitted_;
    ddc.submit([this, operation = std::move(operation), succeeded = std::move(succeeded)] {
        std::optional<std::string> error;
        try {
            {
                Monitor monitor(bus_, queueSleep());
                operation(monitor);
            }
            // Closing the monitor can still lose the change: the demo saves its state then.
            if (std::string failure = bus_.takeCloseFailure(); !failure.empty()) {
                error = std::move(failure);
            }
        } catch (const PBPError& failure) {
            (void)bus_.takeCloseFailure();  // the operation's own failure is the one shown
            error = failure.description();
        }
        post([this, error, succeeded] {
            if (!error && succeeded) {
                succeeded();
            }
            busy = false;
            refresh();
            if (error && alert_) {
                alert_(kAlertTitle, QString::fromStdString(*error));
            }
            emit operationFinished();
        });
    });
    return ticket;
}

void AppDelegate::togglePBP() {
    // Written on ddc before the completion is posted, read by the completion on the GUI thread.
    auto set = std::make_shared<int64_t>();
    run(
        [set](Monitor& monitor) {
            if (monitor.get(kPBPMode) == 2) {
                monitor.pbpOff();
                *set = 0;
            } else {
                monitor.pbpOn();
                *set = 2;
            }
        },
        [this, set] { pbpMode = *set; });
}

void AppDelegate::change(const Setting& setting, int64_t value) {
    const uint64_t ticket =
        run([row = setting, value](Monitor& monitor) { apply(monitor, row, value); });
    held_[setting.id] = {ticket, value};
}

Sleep AppDelegate::queueSleep() {
    // Once the program is ending, the item still running finishes without waiting on the
    // monitor's timing, so quitting is not held up by a slow refresh.
    return [this](std::chrono::microseconds duration) { pause_(duration, ddc.stopFlag()); };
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
