#pragma once
// The tray face's controller. It owns the tray icon (`item`), the menu it pops up, the serial
// work queue `ddc` on which every refresh and every change of the monitor runs, and the state
// the menu shows. The state is read and written on the GUI thread only; work on `ddc` opens
// its own Monitor, touches none of it, and hands its results back as steps that the GUI thread
// runs in the order they were posted.
//
// The state is kept fresh by a refresh at launch, every 60 s, whenever the menu closes and
// after every operation. Operations run one at a time; a failed one raises one alert.

#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/display_side.h"
#include "menubar/serial_queue.h"
#include "menubar/status_menu_model.h"
#include "menubar/tray_item.h"

class QAction;
class QMenu;

namespace bipanel {

class Monitor;
struct Setting;

class AppDelegate : public QObject, public MenuSource {
    Q_OBJECT

  public:
    // Shows a failed operation: message "M34WQ", informative text the error's description.
    // Returns when the user has dismissed it.
    using Alert = std::function<void(const QString& message, const QString& informative)>;
    // Work on an open Monitor; fails by throwing PBPError.
    using Operation = std::function<void(Monitor&)>;
    // How work on ddc waits: for `duration`, or until `stop` is raised, whichever is first.
    // The program's is realTime(); when it ends, `stop` is raised before it waits for the work
    // that is running, so quitting never waits out the monitor's timing.
    using Pause = std::function<void(std::chrono::microseconds duration, const StopFlag& stop)>;

    // A wait on the steady clock that ends early when stop is raised.
    static Pause realTime();

    static constexpr int kRefreshIntervalMs = 60'000;

    // `bus` is used on the ddc thread only and must outlive the controller. The controller
    // takes `item` as its child; without one it makes Qt's tray icon (SystemTrayItem).
    AppDelegate(DisplayBus& bus, Pause pause, Alert alert, TrayItem* item = nullptr,
                QObject* parent = nullptr);
    // With a Sleep (virtual time in tests): each wait is one sleep, skipped once stopping.
    AppDelegate(DisplayBus& bus, Sleep sleep, Alert alert, TrayItem* item = nullptr,
                QObject* parent = nullptr);
    // Drops queued work, cuts the running item's wait short and waits for that item, whose
    // remaining waits end at once.
    ~AppDelegate() override;

    // Shows the icon, hooks up the menu, refreshes and starts the 60-second timer.
    void applicationDidFinishLaunching();

    // Submits one refresh to ddc and returns at once.
    void refresh();
    // A refresh asked for by another program that changed the monitor: joins a refresh that is
    // submitted but not started (it reads the monitor after the change too), else submits one.
    // A burst of requests costs at most one refresh beyond the one running.
    void requestRefresh();
    // Sets busy and submits the operation to ddc; its completion runs `succeeded` when the
    // operation did, clears busy, refreshes and raises the alert when it failed. Returns the
    // operation's place in the order of all work submitted to ddc.
    uint64_t run(Operation operation, std::function<void()> succeeded = {});
    // Reads the PBP mode from the monitor now and turns PBP off when it is 2, on otherwise;
    // once done, pbpMode shows the mode it set until the refresh after brings the monitor's.
    void togglePBP();
    // Applies a value to a setting (a copy of the row is kept). The value the caller stored in
    // `values` stays there against refreshes submitted before this change, which read the
    // monitor before it was written; the first refresh submitted after it replaces it.
    void change(const Setting& setting, int64_t value);

    // The status menu's rows for the state now (status_menu_model.h); what choosing one does.
    std::vector<MenuRow> menuRows() const override;
    void activate(const MenuRow& row) override;
    // Bipanel's own menu (status_menu.cpp). Rebuilds `menu` from the rows, before it opens.
    void menuNeedsUpdate();
    // While Bipanel's own menu is open: brings its marks, texts and sliders up to the state now,
    // in place, so the slider in the user's hand stays. Run whenever the state is published.
    void updateOpenMenu();
    // The menu highlighted `action`: the keyboard follows the highlight.
    void followHighlight(QAction* action);
    // After the menu, or a host's drawing of the exported one, has closed: refresh.
    void menuDidClose() override;
    // What a click on the icon does: rebuilds the menu and opens it beside the icon, or closes
    // it when it is open. `at` is where the tray says the click was; a null point means the
    // pointer's position. On Wayland, where a program cannot place a popup and a menu would
    // become a toplevel window, it does nothing: the hosts there show the exported menu.
    void popup(QPoint at = {});
    // The item for an option or slider row, to be added to `parent`: an option item (the action
    // of a submenu of entries) or a SliderView. What it makes is dropped by the next rebuild.
    QAction* menuItem(const MenuRow& row, QMenu* parent);
    // The action of every option entry: stores the (id, index) the entry carries and changes
    // that setting. Does nothing for a missing or malformed datum, an unknown id or an index
    // that names no option of its row.
    void pick(QAction* entry);

    // The (id, index) datum an option entry carries.
    static QVariant entryDatum(const std::string& id, int64_t index);

    TrayItem* const item;
    QMenu* const menu;

    // The menu's state; GUI thread only.
    std::optional<int64_t> pbpMode;         // e0(0x0E) as last read: 0 off, 1 PIP, 2 PBP
    std::map<std::string, int64_t> values;  // setting id -> option index or number
    bool found = true;                      // the last refresh opened the monitor
    std::string notFoundCause;              // why it did not, as the display side saw it, or ""
    bool busy = false;                      // an operation is in flight

  signals:
    // A refresh has published its result.
    void refreshed();
    // An operation's completion step has run (after its alert, if any).
    void operationFinished();

  private slots:
    // Runs the steps that ddc work has posted, in posting order.
    void runPostedSteps();

  private:
    // Draws `rows` into `into`; returns the Quit item, if they hold it.
    QAction* drawRows(const std::vector<MenuRow>& rows, QMenu* into);
    // From the ddc thread: queue `step` for the GUI thread.
    void post(std::function<void()> step);
    // A refresh with order `ticket` has opened the monitor and read `mode` and `read`.
    void publish(uint64_t ticket, std::optional<int64_t> mode, std::map<std::string, int64_t> read);
    // The Sleep handed to each Monitor: a pause that ends when the queue stops.
    Sleep queueSleep();

    DisplayBus& bus_;
    Pause pause_;
    Alert alert_;
    std::vector<QMenu*> submenus_;  // created by the last menu build, deleted by the next

    // A value that change() applies, with the change's order: refreshes submitted before it
    // do not replace it.
    struct Held {
        uint64_t ticket;
        int64_t value;
    };
    uint64_t submitted_ = 0;                // work items submitted to ddc so far; GUI thread
    std::atomic<int> waitingRefreshes_{0};  // refreshes submitted and not started yet
    std::map<std::string, Held> held_;      // setting id -> the latest change's value; GUI thread

    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;

    SerialQueue ddc;  // last: its thread stops before anything it uses goes away
};

}  // namespace bipanel
