#pragma once
// A slider row for the status menu: a one-line label ("Brightness: 75") above a horizontal
// slider. The label follows the slider at every change; the value is handed to onChange only
// when the user lets go of the mouse button, so one drag makes one change of the monitor and
// not one per pixel. Keys and the wheel have no release: their steps are committed once they
// have settled, when no step has come for the settle interval, or when the row is hidden
// before that (the menu closed), so the row never shows a value the monitor is not given.
//
// One notch of the wheel (an angle of 120, in eighths of a degree) is one step, whatever the
// desktop's lines-per-notch: 0..10 and 0..20 rows are coarse enough. A high-resolution wheel or
// a touchpad sends parts of a notch, which add up to a step.
//
// In a menu, the Up and Down keys move between the menu's rows rather than the slider: the
// row hands them to the menu it is in.
//
// A row made without a value reads "Title: ?" and cannot be moved: there is nothing to move
// from, and a click would otherwise commit whatever the empty slider stands at.
//
// The row's height follows its font, so descenders are never clipped. Its label starts at a
// text indent that the menu sets to where it draws the text of its other items.
//
// The view knows nothing of settings or the monitor: a committed value goes to the callable.

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QSlider;
class QTimer;
class QWheelEvent;

namespace bipanel {

class SliderView : public QWidget {
    Q_OBJECT

  public:
    using OnChange = std::function<void(int64_t)>;

    static constexpr int kWidth = 260;
    // The label's text indent, unless the menu sets another.
    static constexpr int kTextIndent = 20;
    // Up to this maximum the slider shows a tick mark at every whole step.
    static constexpr int64_t kMaxTicked = 20;
    // How long after the last key or wheel step the value is committed.
    static constexpr std::chrono::milliseconds kSettle{300};

    // A slider over 0..max standing at `value` (which the slider clamps to its range); without
    // a value, a row that cannot be moved.
    SliderView(const QString& title, std::optional<int64_t> value, int64_t max, OnChange onChange,
               QWidget* parent = nullptr);

    // Starts the label's text `x` from the row's left edge, the slider's track under it.
    void setTextIndent(int x);
    // Replaces kSettle; tests pass nothing, so that the next turn of the event loop commits.
    void setSettleInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds settleInterval() const;

    // Shows a value the controller has read, without committing it; without a value, the row
    // reads "?" and cannot be moved. While the user is dragging or steps are settling, the
    // user's value stands and this does nothing: it is about to be committed.
    void showValue(std::optional<int64_t> value);

    // Whether key or wheel steps wait to be committed.
    bool settling() const;

    QLabel* label() const { return label_; }
    QSlider* slider() const { return slider_; }
    const QString& title() const { return title_; }

  protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Sizes the row from the label's font and places the label and the slider.
    void layOut();
    // The label text: the title, ": " and the slider's value, or "?" without one.
    void updateLabel();
    // A wheel event over the slider: steps of whole notches, the rest kept for the next.
    void wheeled(QWheelEvent& event);
    // Every change the slider reports.
    void changed();
    // The mouse button was released after a drag or a click on the track.
    void released();
    // No key or wheel step has come for the settle interval.
    void settled();
    // Hands the slider's value to onChange.
    void commit();

    QLabel* label_;
    QSlider* slider_;
    QString title_;
    OnChange onChange_;
    QTimer* settle_;
    int committed_;  // the value last handed to onChange, or the one the row was made with
    bool known_;
    int textIndent_ = kTextIndent;
    int wheelRest_ = 0;  // the part of a notch not yet stepped
};

}  // namespace bipanel
