#include "menubar/slider_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace bipanel {
namespace {

// Geometry in Qt's top-left coordinates: the label over the upper part, the slider below.
// At the usual font sizes the row is 260 x 44 with the label at (20, 4, 230, 16) and the
// slider at (18, 20, 226, 22); a larger font makes the label, and so the row, taller.
constexpr int kTopMargin = 4;
constexpr int kBottomMargin = 2;
constexpr int kMinLabelHeight = 16;
constexpr int kSliderHeight = 22;
constexpr int kLabelRight = 250;
constexpr int kSliderRight = 244;
constexpr int kSliderLead = 2;  // the track starts a little left of the text: the handle's half
constexpr int kNotch = QWheelEvent::DefaultDeltasPerStep;  // 120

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

SliderView::SliderView(const QString& title, std::optional<int64_t> value, int64_t max,
                       OnChange onChange, QWidget* parent)
    : QWidget(parent),
      label_(new QLabel(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      title_(title),
      onChange_(std::move(onChange)),
      settle_(new QTimer(this)),
      committed_(0),
      known_(value.has_value()) {
    slider_->setStyle(trackClickStyle());
    // Screen readers name the slider by its row.
    slider_->setAccessibleName(title);
    slider_->setRange(0, toInt(max));
    slider_->setValue(toInt(value.value_or(0)));
    committed_ = slider_->value();
    settle_->setSingleShot(true);
    settle_->setInterval(kSettle);
    connect(settle_, &QTimer::timeout, this, &SliderView::settled);
    slider_->setEnabled(known_);
    if (max <= kMaxTicked) {
        slider_->setTickPosition(QSlider::TicksBelow);
        slider_->setTickInterval(1);
        slider_->setSingleStep(1);
    }
    slider_->installEventFilter(this);
    connect(slider_, &QSlider::valueChanged, this, &SliderView::changed);
    connect(slider_, &QSlider::sliderReleased, this, &SliderView::released);
    updateLabel();
    layOut();
}

void SliderView::setTextIndent(int x) {
    textIndent_ = std::max(x, kSliderLead);
    layOut();
}

void SliderView::setSettleInterval(std::chrono::milliseconds interval) {
    settle_->setInterval(interval);
}

std::chrono::milliseconds SliderView::settleInterval() const {
    return settle_->intervalAsDuration();
}

void SliderView::showValue(std::optional<int64_t> value) {
    if (slider_->isSliderDown() || settle_->isActive()) {
        return;
    }
    known_ = value.has_value();
    {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(toInt(value.value_or(0)));
    }
    committed_ = slider_->value();
    slider_->setEnabled(known_);
    updateLabel();
}

bool SliderView::settling() const {
    return settle_->isActive();
}

void SliderView::hideEvent(QHideEvent* event) {
    // The menu closed before the last steps settled: they are committed all the same.
    if (settle_->isActive()) {
        settled();
    }
    QWidget::hideEvent(event);
}

bool SliderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && event->type() == QEvent::Wheel && slider_->isEnabled()) {
        wheeled(*static_cast<QWheelEvent*>(event));
        return true;
    }
    if (watched == slider_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (auto* menu = qobject_cast<QMenu*>(parentWidget());
            menu && (key == Qt::Key_Up || key == Qt::Key_Down)) {
            QCoreApplication::sendEvent(menu, event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SliderView::wheeled(QWheelEvent& event) {
    const QPoint angle = event.angleDelta();
    // Up or right moves the value up; a sideways wheel counts where it turns more.
    int delta = std::abs(angle.x()) > std::abs(angle.y()) ? -angle.x() : angle.y();
    if (event.inverted()) {
        delta = -delta;
    }
    wheelRest_ += delta;
    const int steps = wheelRest_ / kNotch;
    wheelRest_ -= steps * kNotch;
    if (steps != 0) {
        slider_->setValue(slider_->value() + steps * slider_->singleStep());
    }
    event.accept();
}

void SliderView::changeEvent(QEvent* event) {
    // The menu hands its font down when the row is put into it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        layOut();
    }
    QWidget::changeEvent(event);
}

void SliderView::layOut() {
    const int labelHeight = std::max(kMinLabelHeight, label_->sizeHint().height());
    const int sliderX = textIndent_ - kSliderLead;
    label_->setGeometry(textIndent_, kTopMargin, std::max(0, kLabelRight - textIndent_),
                        labelHeight);
    slider_->setGeometry(sliderX, kTopMargin + labelHeight, std::max(0, kSliderRight - sliderX),
                         kSliderHeight);
    setFixedSize(kWidth, kTopMargin + labelHeight + kSliderHeight + kBottomMargin);
}

void SliderView::updateLabel() {
    const QString shown = known_ ? QString::number(slider_->value()) : QStringLiteral("?");
    label_->setText(title_ + QStringLiteral(": ") + shown);
}

void SliderView::changed() {
    updateLabel();
    // A drag commits at its release; any other step waits for the steps after it.
    if (!slider_->isSliderDown()) {
        settle_->start();
    }
}

void SliderView::released() {
    settle_->stop();  // the release commits what keys or the wheel left pending, too
    commit();
}

void SliderView::settled() {
    settle_->stop();
    // Steps that came back to the committed value change nothing; a drag begun meanwhile
    // commits at its own release.
    if (slider_->isSliderDown() || slider_->value() == committed_) {
        return;
    }
    commit();
}

void SliderView::commit() {
    if (known_ && onChange_) {
        committed_ = slider_->value();
        onChange_(committed_);
    }
}

}  // namespace bipanel
