#pragma once
// A slider row for the status menu: a one-line label ("Brightness: 75") above a horizontal
// slider. The label follows the slider at every change; the value is handed to onChange only
// when the user lets go of the mouse button, so one drag makes one change of the monitor and
// not one per pixel. Keyboard and wheel changes move the slider but commit nothing.
//
// A row made without a value reads "Title: ?" and cannot be moved: there is nothing to move
// from, and a click would otherwise commit whatever the empty slider stands at.
//
// The row's height follows its font, so descenders are never clipped. Its label starts at a
// text indent that the menu sets to where it draws the text of its other items.
//
// The view knows nothing of settings or the monitor: a committed value goes to the callable.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QSlider;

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

    // A slider over 0..max standing at `value` (which the slider clamps to its range); without
    // a value, a row that cannot be moved.
    SliderView(const QString& title, std::optional<int64_t> value, int64_t max, OnChange onChange,
               QWidget* parent = nullptr);

    // Starts the label's text `x` from the row's left edge, the slider's track under it.
    void setTextIndent(int x);

    QLabel* label() const { return label_; }
    QSlider* slider() const { return slider_; }
    const QString& title() const { return title_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // Sizes the row from the label's font and places the label and the slider.
    void layOut();
    // The label text: the title, ": " and the slider's value, or "?" without one.
    void updateLabel();
    // Every change the slider reports.
    void changed();
    // The mouse button was released after a drag or a click on the track.
    void released();

    QLabel* label_;
    QSlider* slider_;
    QString title_;
    OnChange onChange_;
    bool known_;
    int textIndent_ = kTextIndent;
};

}  // namespace bipanel
