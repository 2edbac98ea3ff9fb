#pragma once
// A slider row for the status menu: a one-line label ("Brightness: 75") above a horizontal
// slider. The label follows the slider at every change; the value is handed to onChange only
// when the user lets go of the mouse button, so one drag makes one change of the monitor and
// not one per pixel. Keyboard and wheel changes move the slider but commit nothing.
//
// The view knows nothing of settings or the monitor: a committed value goes to the callable.

#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QSlider;

namespace bipanel {

class SliderView : public QWidget {
    Q_OBJECT

  public:
    using OnChange = std::function<void(int64_t)>;

    static constexpr int kWidth = 260;
    static constexpr int kHeight = 44;
    // Up to this maximum the slider shows a tick mark at every whole step.
    static constexpr int64_t kMaxTicked = 20;

    // A slider over 0..max standing at `value` (which the slider clamps to its range).
    SliderView(const QString& title, int64_t value, int64_t max, OnChange onChange,
               QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QSlider* slider() const { return slider_; }
    const QString& title() const { return title_; }

  private:
    // The label text: the title, ": " and the slider's value.
    void updateLabel();
    // Every change the slider reports.
    void changed();
    // The mouse button was released after a drag or a click on the track.
    void released();

    QLabel* label_;
    QSlider* slider_;
    QString title_;
    OnChange onChange_;
};

}  // namespace bipanel
