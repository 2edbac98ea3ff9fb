#include "menubar/slider_view.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QSlider>
#include <algorithm>
#include <limits>
#include <utility>

namespace bipanel {
namespace {

// Geometry in Qt's top-left coordinates: the label over the upper part, the slider below.
constexpr QRect kLabelFrame{20, SliderView::kHeight - 24 - 16, 230, 16};
constexpr QRect kSliderFrame{18, SliderView::kHeight - 2 - 22, 226, 22};

// A click on the track moves the handle to the click and starts a drag there, instead of
// stepping a page at a time while the button is held; the release then commits once.
// Only the left button moves the slider.
class TrackClickStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton;
        }
        if (hint == SH_Slider_PageSetButtons) {
            return Qt::NoButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style for all slider rows of the process, owned by the application.
QStyle* trackClickStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new TrackClickStyle;
        style->setParent(qApp);
    }
    return style;
}

int toInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace

SliderView::SliderView(const QString& title, int64_t value, int64_t max, OnChange onChange,
                       QWidget* parent)
    : QWidget(parent),
      label_(new QLabel(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      title_(title),
      onChange_(std::move(onChange)) {
    setFixedSize(kWidth, kHeight);
    label_->setGeometry(kLabelFrame);
    slider_->setGeometry(kSliderFrame);
    slider_->setStyle(trackClickStyle());
    slider_->setRange(0, toInt(max));
    slider_->setValue(toInt(value));
    if (max <= kMaxTicked) {
        slider_->setTickPosition(QSlider::TicksBelow);
        slider_->setTickInterval(1);
        slider_->setSingleStep(1);
    }
    connect(slider_, &QSlider::valueChanged, this, &SliderView::changed);
    connect(slider_, &QSlider::sliderReleased, this, &SliderView::released);
    updateLabel();
}

void SliderView::updateLabel() {
    label_->setText(title_ + QStringLiteral(": ") + QString::number(slider_->value()));
}

void SliderView::changed() {
    updateLabel();
}

void SliderView::released() {
    if (onChange_) {
        onChange_(slider_->value());
    }
}

}  // namespace bipanel
