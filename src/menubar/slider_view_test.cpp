#include "menubar/slider_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/tray_test_support.h"

Q_DECLARE_METATYPE(std::function<void(QSlider&)>)

namespace bipanel {
namespace {

using testing::at;

// Something the user does to a slider.
using Gesture = std::function<void(QSlider&)>;

// How many tick marks the slider draws: one per tick interval from 0 to its maximum.
int tickMarks(const QSlider& slider) {
    if (slider.tickPosition() == QSlider::NoTicks) {
        return 0;
    }
    return (slider.maximum() - slider.minimum()) / slider.tickInterval() + 1;
}

// A slider row whose commits are recorded.
struct Row {
    std::vector<int64_t> commits;
    std::unique_ptr<SliderView> view;
    Row(const QString& title, std::optional<int64_t> value, int64_t max)
        : view(std::make_unique<SliderView>(title, value, max,
                                            [this](int64_t v) { commits.push_back(v); })) {}
    QSlider& slider() const { return *view->slider(); }
    QString label() const { return view->label()->text(); }
};

// One notch of the wheel over the slider's middle, up for a positive `delta`.
void wheelOver(QSlider& slider, int delta) {
    const QPointF centre = slider.rect().center();
    QWheelEvent wheel(centre, slider.mapToGlobal(centre), {}, {0, delta}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
}

// Runs the event loop until the row's settle timer, set to nothing, has fired.
bool settle(const Row& row) {
    return QTest::qWaitFor([&] { return !row.view->settling(); }, 10'000);
}

}  // namespace

class SliderViewTest : public QObject {
    Q_OBJECT

  private slots:
    void creation_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<qlonglong>("max");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("ticks");

        QTest::newRow("brightness") << "Brightness" << 40LL << 100LL << "Brightness: 40" << 0;
        QTest::newRow("at zero") << "Volume" << 0LL << 100LL << "Volume: 0" << 0;
        QTest::newRow("sharpness") << "Sharpness" << 7LL << 10LL << "Sharpness: 7" << 11;
        QTest::newRow("black equalizer")
            << "Black Equalizer" << 20LL << 20LL << "Black Equalizer: 20" << 21;
        QTest::newRow("max 21 has no ticks") << "Wide" << 3LL << 21LL << "Wide: 3" << 0;
        // Out of range: the slider clamps, and the label shows where it stands.
        QTest::newRow("above max") << "Brightness" << 150LL << 100LL << "Brightness: 100" << 0;
        QTest::newRow("below zero") << "Sharpness" << -4LL << 10LL << "Sharpness: 0" << 11;
    }
    void creation() {
        QFETCH(QString, title);
        QFETCH(qlonglong, value);
        QFETCH(qlonglong, max);
        QFETCH(QString, label);
        QFETCH(int, ticks);

        Row row(title, value, max);

        QCOMPARE(row.label(), label);
        QCOMPARE(row.slider().orientation(), Qt::Horizontal);
        QCOMPARE(row.slider().minimum(), 0);
        QCOMPARE(row.slider().maximum(), max);
        QCOMPARE(tickMarks(row.slider()), ticks);
        if (ticks > 0) {
            QCOMPARE(row.slider().singleStep(), 1);
        }
        QVERIFY(row.commits.empty());
    }

    // The row's frames at a small font, with the view's bottom-left origin turned into Qt's
    // top-left one.
    void geometry() {
        Row row("Brightness", 40, 100);
        QFont font = row.view->font();
        font.setPixelSize(12);
        row.view->setFont(font);
        QCOMPARE(row.view->size(), QSize(260, 44));
        QCOMPARE(row.view->minimumSize(), row.view->maximumSize());
        QCOMPARE(row.view->label()->geometry(), QRect(20, 4, 230, 16));
        QCOMPARE(row.slider().geometry(), QRect(18, 20, 226, 22));
        QCOMPARE(row.view->label()->parentWidget(), row.view.get());
        QCOMPARE(row.slider().parentWidget(), row.view.get());

        // Moved to the menu's text column: the label starts there, the track just before it.
        row.view->setTextIndent(28);
        QCOMPARE(row.view->label()->geometry(), QRect(28, 4, 222, 16));
        QCOMPARE(row.slider().geometry(), QRect(26, 20, 218, 22));
    }

    // From 11 points up the label's line is taller than 16 pixels: the label grows to the
    // font's full line, descenders included, the slider moves down and the row grows with it.
    void heightFollowsTheFont_data() {
        QTest::addColumn<qreal>("points");
        for (const qreal points : {9.0, 11.0, 14.0, 20.0}) {
            QTest::addRow("%g pt", points) << points;
        }
    }
    void heightFollowsTheFont() {
        QFETCH(qreal, points);
        Row row("Brightness", 40, 100);
        QFont font = row.view->font();
        font.setPointSizeF(points);
        row.view->setFont(font);  // as a menu hands down its font

        const QFontMetrics metrics(row.view->label()->font());
        const QRect label = row.view->label()->geometry();
        QVERIFY2(label.height() >= metrics.height(),
                 qPrintable(QStringLiteral("%1 < %2").arg(label.height()).arg(metrics.height())));
        QVERIFY(label.height() >= 16);
        QCOMPARE(label.top(), 4);
        QCOMPARE(row.slider().geometry().top(), label.bottom() + 1);
        QCOMPARE(row.slider().height(), 22);
        QCOMPARE(row.view->height(), row.slider().geometry().bottom() + 1 + 2);
        QCOMPARE(row.view->width(), 260);
    }

    // Without a value the row reads "?" and nothing moves it: no click, drag, key or wheel
    // commits anything.
    void unknownValueCannotBeMoved() {
        Row row("Volume", std::nullopt, 100);
        QSlider& slider = row.slider();
        QCOMPARE(row.label(), QStringLiteral("Volume: ?"));
        QVERIFY(!slider.isEnabled());

        QTest::mouseClick(&slider, Qt::LeftButton, {}, at(slider, 0));
        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, 0));
        QTest::mouseMove(&slider, at(slider, 60));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, 60));
        QTest::mouseClick(&slider, Qt::LeftButton, {}, at(slider, 80));
        QTest::keyClick(&slider, Qt::Key_End);
        wheelOver(slider, 120);

        QVERIFY(row.commits.empty());
        QCOMPARE(slider.value(), 0);
        QCOMPARE(row.label(), QStringLiteral("Volume: ?"));
    }

    // The label follows every step of a drag; the value is committed once, at the release.
    void dragCommitsOnceOnRelease() {
        Row row("Brightness", 20, 100);
        QSlider& slider = row.slider();

        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, 20));
        const int pressed = slider.value();
        for (const int step : {30, 45, 60, 70}) {
            QTest::mouseMove(&slider, at(slider, step));
            QCOMPARE(row.label(), QStringLiteral("Brightness: %1").arg(slider.value()));
            QVERIFY(row.commits.empty());
        }
        QVERIFY(slider.value() > pressed);
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, 70));

        QCOMPARE(row.commits, std::vector<int64_t>{slider.value()});
        QVERIFY(qAbs(slider.value() - 70) <= 1);
        QCOMPARE(row.label(), QStringLiteral("Brightness: %1").arg(slider.value()));
    }

    // A click on the track moves the handle there; the release commits that position once.
    void clickOnTrackCommitsOnce_data() {
        QTest::addColumn<qlonglong>("max");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("free slider") << 100LL << 10 << 80;
        QTest::newRow("ticked slider") << 10LL << 8 << 2;
    }
    void clickOnTrackCommitsOnce() {
        QFETCH(qlonglong, max);
        QFETCH(int, from);
        QFETCH(int, to);
        Row row("Title", from, max);
        QSlider& slider = row.slider();

        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, to));
        QVERIFY(qAbs(slider.value() - to) <= 1);
        QVERIFY(row.commits.empty());
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, to));

        QCOMPARE(row.commits, std::vector<int64_t>{slider.value()});
        QCOMPARE(row.label(), QStringLiteral("Title: %1").arg(slider.value()));
    }

    // Keys and the wheel have no release: each step moves the slider and the label at once,
    // and the value where the steps stop is committed once, when they have settled.
    void stepsCommitOnceSettled_data() {
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<int>("expected");
        const auto keys = [](std::vector<Qt::Key> pressed) {
            return Gesture([pressed](QSlider& slider) {
                for (const Qt::Key key : pressed) {
                    QTest::keyClick(&slider, key);
                }
            });
        };
        const auto wheel = [](int turns, int angle = 120) {
            return Gesture([turns, angle](QSlider& slider) {
                for (int i = 0; i < std::abs(turns); ++i) {
                    wheelOver(slider, turns > 0 ? angle : -angle);
                }
            });
        };
        QTest::newRow("right arrow") << keys({Qt::Key_Right}) << 51;
        QTest::newRow("left arrow") << keys({Qt::Key_Left}) << 49;
        QTest::newRow("page up") << keys({Qt::Key_PageUp}) << 60;
        QTest::newRow("end") << keys({Qt::Key_End}) << 100;
        QTest::newRow("three keys") << keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_PageUp}) << 62;
        // One notch is one step; parts of a notch add up to one.
        QTest::newRow("wheel") << wheel(1) << 51;
        QTest::newRow("wheel, five notches") << wheel(5) << 55;
        QTest::newRow("wheel down") << wheel(-2) << 48;
        QTest::newRow("high-resolution wheel, a notch in quarters") << wheel(4, 30) << 51;
        QTest::newRow("high-resolution wheel, a notch and a half") << wheel(6, 30) << 51;
        QTest::newRow("touchpad, two notches and a bit down") << wheel(-5, 50) << 48;
    }
    void stepsCommitOnceSettled() {
        QFETCH(Gesture, gesture);
        QFETCH(int, expected);
        Row row("Volume", 50, 100);
        row.view->setSettleInterval(std::chrono::milliseconds(0));

        gesture(row.slider());

        QCOMPARE(row.slider().value(), expected);
        QCOMPARE(row.label(), QStringLiteral("Volume: %1").arg(expected));
        QVERIFY(row.commits.empty());  // not before the steps have settled
        QVERIFY(settle(row));
        QCOMPARE(row.commits, std::vector<int64_t>{expected});
        QVERIFY(settle(row));
        QCOMPARE(row.commits, std::vector<int64_t>{expected});  // once
    }

    // Left at its own settle interval, the row waits for the steps to pause: turns of the
    // event loop right after a step commit nothing, and each step starts the wait again.
    void stepsWaitForThePause() {
        Row row("Volume", 50, 100);
        for (int step = 0; step < 3; ++step) {
            wheelOver(row.slider(), 120);
            for (int turn = 0; turn < 10; ++turn) {
                QCoreApplication::processEvents();
            }
            QVERIFY(row.view->settling());
            QVERIFY(row.commits.empty());
        }
        QCOMPARE(row.label(), QStringLiteral("Volume: 53"));  // a step a notch
    }

    // Steps that come back to the value the row stands for change nothing; a right-button
    // click on the track moves nothing.
    void stepsBackOrNoneCommitNothing() {
        Row row("Volume", 50, 100);
        row.view->setSettleInterval(std::chrono::milliseconds(0));
        wheelOver(row.slider(), 120);
        wheelOver(row.slider(), -120);
        QTest::mouseClick(&row.slider(), Qt::RightButton, {}, at(row.slider(), 90));
        QVERIFY(settle(row));
        QCOMPARE(row.slider().value(), 50);
        QVERIFY(row.commits.empty());

        // The same after a commit: the committed value is the one to come back to.
        QTest::keyClick(&row.slider(), Qt::Key_Right);
        QVERIFY(settle(row));
        QTest::keyClick(&row.slider(), Qt::Key_Right);
        QTest::keyClick(&row.slider(), Qt::Key_Left);
        QVERIFY(settle(row));
        QCOMPARE(row.commits, std::vector<int64_t>{51});
    }

    // Steps not yet settled are committed when the row is hidden (the menu closes), and a
    // drag begun meanwhile commits only at its release, its own value.
    void pendingStepsAtHideOrDrag() {
        Row hidden("Volume", 50, 100);
        hidden.view->show();
        wheelOver(hidden.slider(), 120);
        QVERIFY(hidden.view->settling());
        hidden.view->hide();
        QCOMPARE(hidden.commits, std::vector<int64_t>{51});
        QVERIFY(!hidden.view->settling());

        Row dragged("Volume", 50, 100);
        dragged.view->setSettleInterval(std::chrono::milliseconds(0));
        QSlider& slider = dragged.slider();
        QTest::keyClick(&slider, Qt::Key_PageUp);
        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, 60));
        QTest::mouseMove(&slider, at(slider, 80));
        QVERIFY(settle(dragged));  // held down: the steps wait for the release
        QVERIFY(dragged.commits.empty());
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, 80));
        QCOMPARE(dragged.commits, std::vector<int64_t>{slider.value()});
        QVERIFY(qAbs(slider.value() - 80) <= 1);
        QVERIFY(settle(dragged));
        QCOMPARE(dragged.commits.size(), std::size_t{1});
    }

    // A value the controller shows is drawn and commits nothing; it gives way to the user's
    // value while that is being dragged or settling, and unlocks or locks the row.
    void shownValues() {
        Row row("Volume", std::nullopt, 100);
        row.view->setSettleInterval(std::chrono::milliseconds(0));
        row.view->showValue(40);
        QCOMPARE(row.label(), QStringLiteral("Volume: 40"));
        QVERIFY(row.slider().isEnabled());
        QVERIFY(!row.view->settling());
        QVERIFY(row.commits.empty());

        QTest::keyClick(&row.slider(), Qt::Key_Right);
        row.view->showValue(70);  // settling: the user's 41 stands and is committed
        QCOMPARE(row.label(), QStringLiteral("Volume: 41"));
        QVERIFY(settle(row));
        QCOMPARE(row.commits, std::vector<int64_t>{41});

        QTest::mousePress(&row.slider(), Qt::LeftButton, {}, at(row.slider(), 41));
        QTest::mouseMove(&row.slider(), at(row.slider(), 60));
        row.view->showValue(10);  // dragging
        QTest::mouseRelease(&row.slider(), Qt::LeftButton, {}, at(row.slider(), 60));
        QCOMPARE(row.commits.size(), std::size_t{2});
        QVERIFY(qAbs(row.commits.back() - 60) <= 1);

        row.view->showValue(std::nullopt);
        QCOMPARE(row.label(), QStringLiteral("Volume: ?"));
        QVERIFY(!row.slider().isEnabled());
        QCOMPARE(row.commits.size(), std::size_t{2});
    }

    // Screen readers name the slider by its row's title.
    void sliderCarriesTheTitle() {
        Row row("Black Equalizer", 10, 20);
        QCOMPARE(row.slider().accessibleName(), QStringLiteral("Black Equalizer"));
        QCOMPARE(row.view->settleInterval(), SliderView::kSettle);
    }
};

}  // namespace bipanel

QTEST_MAIN(bipanel::SliderViewTest)
#include "slider_view_test.moc"
