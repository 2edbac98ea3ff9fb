#pragma once
// The control window: the status menu's rows as a small window of ordinary controls, for the
// desktops whose tray draws the menu itself (and so cannot hold a slider) and for those with no
// tray at all. It draws the same rows as the menus (status_menu_model.h), so the texts cannot
// drift: bold section headers, the PBP toggle as a button, each option row as a combo box of
// its options, each slider row as a SliderView, named groups as a subheading over their rows,
// the busy and not-found lines above the rows, and Quit.
//
// It follows the controller as the menu does: opening it refreshes; a slider commits on release
// and once wheel or key steps settle; a pick or a toggle is an operation through the
// controller, whose alert reports a failure. Whenever the controller publishes, the window
// brings its controls up to date in place, so the control that has the focus, or is being
// dragged, stays where it is; while an operation is in flight they are disabled, and the focus
// returns to where it was once it ends.
//
// Every control carries its row's title as its accessible name; Tab walks the rows in order.
//
// Its width is fixed at what its rows need, as a dialog's is: tiling desktops float such a
// window instead of stretching it over the screen. Where the desktop draws no frame around
// windows, it shows a title bar of its own.

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <vector>

#include "menubar/status_menu_model.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace bipanel {

class AppDelegate;
class SliderView;
class WindowTitleBar;

class ControlWindow : public QWidget {
    Q_OBJECT

  public:
    static const QString kTitle;  // "Bipanel"

    // A drawn row, in the order of the rows; `depth` is 1 inside a named group.
    struct DrawnRow {
        MenuRow::Kind kind;
        int depth;
        QWidget* widget;
    };

    explicit ControlWindow(AppDelegate& controller, QWidget* parent = nullptr);

    // A line over the rows saying why the window opened by itself; empty hides it.
    void setNotice(const QString& line);
    QString notice() const;
    // Shows a title bar inside the window (window_title_bar.h), for desktops that frame none.
    void setOwnTitleBar(bool shown);
    WindowTitleBar* ownTitleBar() const;
    // Replaces the sliders' settle interval, for the rows drawn now and later.
    void setSettleInterval(std::chrono::milliseconds interval);

    // Brings the window up to the controller's rows: in place when they keep their shape.
    void sync();

    // What the window draws now: the setting rows (when not hidden) and the lines over them.
    const std::vector<DrawnRow>& drawnRows() const { return drawn_; }
    QStringList statusLines() const;
    // Whether the setting rows are shown and can be used.
    bool rowsShown() const;
    bool rowsEnabled() const;

  signals:
    // The user closed the window.
    void closed();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Makes the controls for `rows` anew, dropping any made before.
    void build(const std::vector<MenuRow>& rows);
    void addRows(const std::vector<MenuRow>& rows, int depth, QVBoxLayout* into);
    QWidget* optionRow(const MenuRow& row);
    SliderView* sliderRow(const MenuRow& row);
    // Sets the controls made by build() to the values of `rows`, of the same shape.
    void update(const std::vector<MenuRow>& rows);
    // Picks, slider commits and the toggle, through the controller; then shows it busy.
    void activate(const MenuRow& row);
    void setRowsEnabled(bool enabled);

    AppDelegate& controller_;
    std::optional<std::chrono::milliseconds> settle_;
    WindowTitleBar* titleBar_;
    QLabel* notice_;
    QWidget* status_;
    QVBoxLayout* statusLayout_;
    QScrollArea* scroll_;
    QWidget* rows_ = nullptr;
    QPushButton* quit_;
    QPushButton* toggle_ = nullptr;
    std::vector<DrawnRow> drawn_;
    std::vector<MenuRow> shape_;  // the rows the controls were made for
    QPointer<QWidget> focusBeforeBusy_;
};

}  // namespace bipanel
