// The control window drawn from given controller states, and what its controls do.

#include "menubar/control_window.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "emulator/m34wq.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"
#include "menubar/window_title_bar.h"
#include "support/tray_test_support.h"

using State = std::map<std::string, int64_t>;
Q_DECLARE_METATYPE(std::function<void(QSlider&)>)

namespace bipanel {
namespace {

using testing::at;
using testing::EmulatedM34WQ;
using testing::kAllValues;

constexpr int kWorkTimeoutMs = 30'000;  // the ddc thread, under a sanitizer

// Something the user does to a focused slider.
using Gesture = std::function<void(QSlider&)>;

QComboBox* comboIn(const QWidget* widget) {
    return widget->findChild<QComboBox*>();
}

// One line per drawn row, indented inside a named group: "[Text]" a bold header, "---" a
// separator, "Text (on)" the toggle, "Title: Shown {a | *b}" a combo box with its entries (*
// current), "~Title: N" a slider row ("locked" when it cannot be moved), "Name >" a group.
QStringList describe(const ControlWindow& window) {
    QStringList lines;
    for (const ControlWindow::DrawnRow& row : window.drawnRows()) {
        QString line;
        switch (row.kind) {
            case MenuRow::Kind::Header:
                line = QString::fromLatin1(row.widget->font().bold() ? "[%1]" : "%1 (not bold)")
                           .arg(static_cast<QLabel*>(row.widget)->text());
                break;
            case MenuRow::Kind::Separator:
                line = QStringLiteral("---");
                break;
            case MenuRow::Kind::Toggle: {
                const auto* button = static_cast<QPushButton*>(row.widget);
                line = button->text() +
                       (button->isChecked() ? QStringLiteral(" (on)") : QStringLiteral(" (off)"));
                break;
            }
            case MenuRow::Kind::Options: {
                const QComboBox* combo = comboIn(row.widget);
                QStringList entries;
                for (int i = 0; i < combo->count(); ++i) {
                    entries << (i == combo->currentIndex() ? QStringLiteral("*") : QString()) +
                                   combo->itemText(i);
                }
                const QString shown =
                    combo->currentIndex() < 0 ? combo->placeholderText() : combo->currentText();
                line = QStringLiteral("%1: %2 {%3}")
                           .arg(combo->accessibleName(), shown, entries.join(" | "));
                break;
            }
            case MenuRow::Kind::Slider: {
                const auto* view = static_cast<SliderView*>(row.widget);
                line = QStringLiteral("~") + view->label()->text() +
                       (view->slider()->isEnabled() ? QString() : QStringLiteral(" locked"));
                break;
            }
            case MenuRow::Kind::Holder:
                line = static_cast<QLabel*>(row.widget)->text() + QStringLiteral(" >");
                break;
            default:
                line = QStringLiteral("unexpected row");
        }
        lines << QString(row.depth * 2, u' ') + line;
    }
    return lines;
}

SliderView* sliderFor(const ControlWindow& window, const QString& title) {
    for (const ControlWindow::DrawnRow& row : window.drawnRows()) {
        if (auto* view = qobject_cast<SliderView*>(row.widget); view && view->title() == title) {
            return view;
        }
    }
    return nullptr;
}

QComboBox* comboFor(const ControlWindow& window, const QString& title) {
    for (const ControlWindow::DrawnRow& row : window.drawnRows()) {
        if (row.kind == MenuRow::Kind::Options && comboIn(row.widget)->accessibleName() == title) {
            return comboIn(row.widget);
        }
    }
    return nullptr;
}

// One notch of the wheel over the slider's middle.
void wheelOver(QSlider& slider, int delta) {
    const QPointF centre = slider.rect().center();
    QWheelEvent wheel(centre, slider.mapToGlobal(centre), {}, {0, delta}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
}

// A controller on an emulated monitor and its window, shown and up to date with the monitor.
struct Shown {
    EmulatedM34WQ rig;
    testing::AlertLog alerts;
    AppDelegate delegate{rig.bus, rig.time.sleeper(), alerts.recorder()};
    QSignalSpy refreshed{&delegate, &AppDelegate::refreshed};
    QSignalSpy finished{&delegate, &AppDelegate::operationFinished};
    ControlWindow window{delegate};

    // Shows the window, which refreshes; true once the refresh has landed and the window is
    // active.
    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window) &&
               QTest::qWaitFor([this] { return refreshed.size() == 1; }, kWorkTimeoutMs);
    }
};

const QString kQuickSwitchOptions =
    "Aim Stabilizer Sync | Black Equalizer | Low Blue Light | Volume | Input | Contrast | "
    "Brightness | Picture Mode";

QString quickSwitch(const QString& current) {
    QString options = kQuickSwitchOptions;
    options.replace(QRegularExpression("(^| )" + QRegularExpression::escape(current) + "( |$)"),
                    "\\1*" + current + "\\2");
    return current + " {" + options + "}";
}

// Counts the paints of the widgets it watches.
struct PaintCount : QObject {
    int count = 0;
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

}  // namespace

class ControlWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Every row of a present monitor, in the order of the menu, with the menu's texts.
    void drawsEveryRow() {
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.pbpMode = 2;
        delegate.values = kAllValues;

        ControlWindow window(delegate);

        QCOMPARE(window.windowTitle(), QStringLiteral("Bipanel"));
        QCOMPARE(describe(window),
                 (QStringList{
                     "[PIP/PBP]",
                     "Turn PBP Off (on)",
                     "Second Input: HDMI 2 {HDMI 1 | *HDMI 2 | DP}",
                     "---",
                     "[Picture]",
                     "Picture Mode: Reader {Standard | FPS | RTS/RPG | Movie | *Reader | sRGB | "
                     "Custom 1 | Custom 2 | Custom 3}",
                     "~Brightness: 75",
                     "~Contrast: 50",
                     "~Sharpness: 5",
                     "Gamma: 2.2 {Off | 1.8 | 2.0 | *2.2 | 2.4 | 2.6}",
                     "Color Temperature: Warm {Cool | Normal | *Warm | User Define}",
                     "~Black Equalizer: 10",
                     "~Low Blue Light: 3",
                     "Aim Stabilizer Sync: On {Off | *On}",
                     "---",
                     "[System]",
                     "~Volume: 30",
                     "LED Indicator: Standby ON {Always ON | Always OFF | *Standby ON}",
                     "Quick Switch >",
                     "  Up: " + quickSwitch("Aim Stabilizer Sync"),
                     "  Down: " + quickSwitch("Volume"),
                     "  Right: " + quickSwitch("Brightness"),
                     "  Left: " + quickSwitch("Picture Mode"),
                     "OSD >",
                     "  Display Time: 15 s {5 s | 10 s | *15 s | 20 s | 25 s | 30 s}",
                     "  Transparency: 20% {0% | *20% | 40% | 60% | 80%}",
                 }));
        QVERIFY(window.statusLines().isEmpty());
        QVERIFY(window.rowsEnabled());
        // The sliders keep their ranges and ticks from the catalogue.
        QCOMPARE(sliderFor(window, "Black Equalizer")->slider()->maximum(), 20);
        QCOMPARE(sliderFor(window, "Volume")->slider()->maximum(), 100);
    }

    // Values the window cannot name: nothing known yet, and values past a row's options.
    void unknownValues() {
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = {{"picture-mode", 12}, {"volume", 30}};

        ControlWindow window(delegate);

        const QStringList lines = describe(window);
        for (const QString& expected :
             {QStringLiteral("Turn PBP On (off)"),
              QStringLiteral("Second Input: ? {HDMI 1 | HDMI 2 | DP}"),
              QStringLiteral("Picture Mode: 12 {Standard | FPS | RTS/RPG | Movie | Reader | sRGB "
                             "| Custom 1 | Custom 2 | Custom 3}"),
              QStringLiteral("~Brightness: ? locked"), QStringLiteral("~Volume: 30")}) {
            QVERIFY2(lines.contains(expected), qPrintable(expected));
        }
    }

    // The busy and not-found lines stand over the rows: while busy the rows stay, disabled,
    // and the focus comes back to its control afterwards; without a monitor they are hidden.
    void busyAndNotFound() {
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        ControlWindow window(delegate);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSlider* contrast = sliderFor(window, "Contrast")->slider();
        contrast->setFocus();
        const auto rows = window.drawnRows().size();

        delegate.busy = true;
        window.sync();
        QCOMPARE(window.statusLines(), QStringList{"Changing setting\u2026"});
        QVERIFY(window.rowsShown());
        QVERIFY(!window.rowsEnabled());

        delegate.busy = false;
        window.sync();
        QVERIFY(window.statusLines().isEmpty());
        QVERIFY(window.rowsEnabled());
        QCOMPARE(QApplication::focusWidget(), contrast);

        delegate.found = false;
        delegate.notFoundCause = "i2c-dev is not loaded";
        window.sync();
        QCOMPARE(window.statusLines(), (QStringList{"M34WQ not found", "i2c-dev is not loaded"}));
        QVERIFY(!window.rowsShown());

        delegate.found = true;
        window.sync();
        QVERIFY(window.rowsShown());
        QCOMPARE(window.drawnRows().size(), rows);
        QVERIFY(window.statusLines().isEmpty());
    }

    // A publication updates the controls in place: the same widgets, the focus where it was,
    // and a slider being dragged keeps the user's value until its release commits it.
    void updatesInPlace() {
        Shown h;
        QVERIFY(h.show());
        SliderView* brightness = sliderFor(h.window, "Brightness");
        QComboBox* gamma = comboFor(h.window, "Gamma");
        QSlider& contrast = *sliderFor(h.window, "Contrast")->slider();
        const int contrastBefore = contrast.value();
        QTest::mousePress(&contrast, Qt::LeftButton, {}, at(contrast, contrastBefore));
        QTest::mouseMove(&contrast, at(contrast, 90));

        h.delegate.values["brightness"] = 12;
        h.delegate.values["gamma"] = 1;
        h.delegate.values["contrast"] = 5;
        h.delegate.pbpMode = 2;
        emit h.delegate.refreshed();

        QCOMPARE(sliderFor(h.window, "Brightness"), brightness);
        QCOMPARE(brightness->label()->text(), QStringLiteral("Brightness: 12"));
        QCOMPARE(comboFor(h.window, "Gamma"), gamma);
        QCOMPARE(gamma->currentText(), QStringLiteral("1.8"));
        QCOMPARE(QApplication::focusWidget(), &contrast);  // taken by the press
        QVERIFY(describe(h.window).contains("Turn PBP Off (on)"));
        QVERIFY(qAbs(contrast.value() - 90) <= 1);
        QVERIFY(h.rig.sets().empty());  // showing a value changes nothing

        QTest::mouseRelease(&contrast, Qt::LeftButton, {}, at(contrast, 90));
        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, kWorkTimeoutMs);
        const auto sets = h.rig.sets();
        QCOMPARE(sets.size(), std::size_t{1});
        QCOMPARE(sets[0].feature, emulator::vcpFeature(0x12));
        QCOMPARE(sets[0].value, contrast.value());
        QVERIFY(h.alerts.calls.empty());
    }

    // A drag commits once, at its release: one change of the monitor.
    void sliderCommitsOnceOnRelease() {
        Shown h;
        QVERIFY(h.show());
        QSlider& slider = *sliderFor(h.window, "Brightness")->slider();
        const int from = slider.value();

        QTest::mousePress(&slider, Qt::LeftButton, {}, at(slider, from));
        for (const int step : {from + 5, 40, 55, 70}) {
            QTest::mouseMove(&slider, at(slider, step));
        }
        QVERIFY(!h.delegate.busy);
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, at(slider, 70));

        const int released = slider.value();
        QVERIFY(qAbs(released - 70) <= 1);
        QVERIFY(h.delegate.busy);
        QCOMPARE(h.window.statusLines(), QStringList{"Changing setting\u2026"});
        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, kWorkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 2, kWorkTimeoutMs);
        const auto sets = h.rig.sets();
        QCOMPARE(sets.size(), std::size_t{1});
        QCOMPARE(sets[0].feature, emulator::vcpFeature(0x10));
        QCOMPARE(sets[0].value, released);
        QCOMPARE(h.delegate.values.at("brightness"), released);
        QVERIFY(h.window.rowsEnabled());
        QCOMPARE(QApplication::focusWidget(), &slider);
        QVERIFY(h.alerts.calls.empty());
    }

    // Keys and the wheel on the focused slider move it alone; where they stop is committed
    // once, when they have settled. One notch of the wheel is one step.
    void stepsCommitOnceSettled_data() {
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<int>("steps");
        QTest::newRow("three right arrows") << Gesture([](QSlider& slider) {
            for (int i = 0; i < 3; ++i) {
                QTest::keyClick(&slider, Qt::Key_Right);
            }
        }) << 3;
        QTest::newRow("two notches") << Gesture([](QSlider& slider) {
            wheelOver(slider, 120);
            wheelOver(slider, 120);
        }) << 2;
        QTest::newRow("a notch in quarters") << Gesture([](QSlider& slider) {
            for (int i = 0; i < 4; ++i) {
                wheelOver(slider, 30);
            }
        }) << 1;
    }
    void stepsCommitOnceSettled() {
        QFETCH(Gesture, gesture);
        QFETCH(int, steps);
        Shown h;
        h.window.setSettleInterval(std::chrono::milliseconds(0));
        QVERIFY(h.show());
        SliderView* volume = sliderFor(h.window, "Volume");
        QSlider& slider = *volume->slider();
        slider.setFocus();
        const int from = slider.value();
        const int brightness = sliderFor(h.window, "Brightness")->slider()->value();

        gesture(slider);

        QCOMPARE(slider.value(), from + steps);
        QCOMPARE(sliderFor(h.window, "Brightness")->slider()->value(), brightness);
        QVERIFY(!h.delegate.busy);
        QVERIFY(QTest::qWaitFor([&] { return !volume->settling(); }, kWorkTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, kWorkTimeoutMs);
        const auto sets = h.rig.sets();
        QCOMPARE(sets.size(), std::size_t{1});
        QCOMPARE(sets[0].feature, emulator::vcpFeature(0x62));
        QCOMPARE(sets[0].value, from + steps);
        QVERIFY(h.alerts.calls.empty());
    }

    // Without an injected interval, the window's sliders settle after SliderView's interval.
    void slidersSettleAtTheRealInterval() {
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        ControlWindow window(delegate);
        int sliders = 0;
        for (const ControlWindow::DrawnRow& row : window.drawnRows()) {
            if (const auto* view = qobject_cast<SliderView*>(row.widget)) {
                QCOMPARE(view->settleInterval(), SliderView::kSettle);
                ++sliders;
            }
        }
        QCOMPARE(sliders, 6);
    }

    // The window opens on its first row (the toggle), not on Quit, which Tab reaches last.
    void opensOnTheFirstRow() {
        Shown h;
        QVERIFY(h.show());
        QCOMPARE(QApplication::focusWidget(), h.window.drawnRows()[1].widget);
    }

    // Tab walks every control in the order of the rows, each named for screen readers by its
    // row; the focused one is drawn as such.
    void keyboardWalksNamedControls() {
        Shown h;
        QVERIFY(h.show());
        QWidget* first = h.window.drawnRows()[1].widget;  // the toggle
        first->setFocus(Qt::TabFocusReason);
        QStringList names;
        QWidget* focused = first;
        do {
            names << (focused->accessibleName().isEmpty() ? focused->metaObject()->className()
                                                          : focused->accessibleName());
            QTest::keyClick(focused, Qt::Key_Tab);
            focused = QApplication::focusWidget();
        } while (focused && focused != first && names.size() < 40);

        QCOMPARE(names, (QStringList{"Turn PBP On",
                                     "Second Input",
                                     "Picture Mode",
                                     "Brightness",
                                     "Contrast",
                                     "Sharpness",
                                     "Gamma",
                                     "Color Temperature",
                                     "Black Equalizer",
                                     "Low Blue Light",
                                     "Aim Stabilizer Sync",
                                     "Volume",
                                     "LED Indicator",
                                     "Up",
                                     "Down",
                                     "Right",
                                     "Left",
                                     "Display Time",
                                     "Transparency",
                                     "Quit"}));

        // Focus is visible: the focused slider is drawn otherwise than when it is not.
        QSlider& sharpness = *sliderFor(h.window, "Sharpness")->slider();
        const QImage unfocused = sharpness.grab().toImage();
        QWidget* before = sliderFor(h.window, "Contrast")->slider();
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &sharpness);
        QVERIFY(sharpness.grab().toImage() != unfocused);
    }

    // A failed pick raises the controller's one alert; the rows come back afterwards.
    void failedPickRaisesTheAlert() {
        Shown h;
        QVERIFY(h.show());
        emulator::Faults faults;
        faults.ignoreChanges = true;
        h.rig.monitor->setFaults(faults);
        QComboBox* temperature = comboFor(h.window, "Color Temperature");
        temperature->setFocus();
        const int from = temperature->currentIndex();

        QTest::keyClick(temperature, from == 0 ? Qt::Key_Down : Qt::Key_Up);

        QVERIFY(h.delegate.busy);
        QVERIFY(!h.window.rowsEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, kWorkTimeoutMs);
        QCOMPARE(h.alerts.calls.size(), std::size_t{1});
        QCOMPARE(h.alerts.calls[0].first, QStringLiteral("M34WQ"));
        QVERIFY(h.window.rowsEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 2, kWorkTimeoutMs);
        QCOMPARE(temperature->currentIndex(), from);  // the monitor's value again
        QCOMPARE(QApplication::focusWidget(), temperature);
    }

    // The line saying why the window opened by itself stands over the rows, whole, until the
    // icon has come and it is cleared. It paints once as the window opens: on Wayland every
    // further paint before the desktop gives a buffer back costs one more window buffer.
    void noticeStandsOverTheRows() {
        EmulatedM34WQ rig;
        AppDelegate delegate(rig.bus, rig.time.sleeper(), {});
        delegate.values = kAllValues;
        ControlWindow window(delegate);
        const QString hint = QStringLiteral(
            "No system tray: GNOME Shell's AppIndicator extension is installed but switched off; "
            "turn it on in the Extensions app or with gnome-extensions enable "
            "ubuntu-appindicators@ubuntu.com.");
        window.setNotice(hint);
        QLabel* line = nullptr;
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text() == hint) {
                line = label;
            }
        }
        QVERIFY(line);
        PaintCount paints;
        line->installEventFilter(&paints);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::processEvents();  // a second paint, were one asked for
        }
        QCOMPARE(paints.count, 1);
        QCOMPARE(window.notice(), hint);
        QVERIFY(line->isVisible());
        QVERIFY(line->wordWrap());  // the whole line, however narrow the window
        const QWidget* first = window.drawnRows().front().widget;
        QVERIFY(line->mapTo(&window, QPoint(0, line->height())).y() <=
                first->mapTo(&window, QPoint(0, 0)).y());

        window.setNotice({});
        QVERIFY(window.notice().isEmpty());
        QVERIFY(!line->isVisible());
    }

    // Where the desktop frames no window: a title bar of its own over everything else, whose
    // button closes the window. The width is fixed at what the rows need, with or without it.
    void ownTitleBarAndFixedWidth() {
        Shown h;
        QVERIFY(!h.window.ownTitleBar());
        h.window.setOwnTitleBar(true);
        QVERIFY(h.show());
        const WindowTitleBar* bar = h.window.ownTitleBar();
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->title()->text(), QStringLiteral("Bipanel"));
        QCOMPARE(bar->closeButton()->accessibleName(), QStringLiteral("Close"));
        QVERIFY(bar->mapTo(&h.window, QPoint(0, bar->height())).y() <=
                h.window.drawnRows().front().widget->mapTo(&h.window, QPoint(0, 0)).y());
        QCOMPARE(h.window.minimumWidth(), h.window.maximumWidth());
        for (const ControlWindow::DrawnRow& row : h.window.drawnRows()) {
            QVERIFY2(row.widget->width() >= row.widget->minimumSizeHint().width(),
                     qPrintable(row.widget->accessibleName()));
        }

        QSignalSpy closed(&h.window, &ControlWindow::closed);
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!h.window.isVisible());
        h.window.setOwnTitleBar(false);
        QVERIFY(!h.window.ownTitleBar());
    }

    // Closing the window says so; opening it again refreshes.
    void closeAndReopen() {
        Shown h;
        QVERIFY(h.show());
        QSignalSpy closed(&h.window, &ControlWindow::closed);
        h.window.close();
        QCOMPARE(closed.size(), 1);
        h.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // closes, like a dialog
        QCOMPARE(closed.size(), 2);
        QVERIFY(!h.window.isVisible());
        h.window.show();
        QTRY_COMPARE_WITH_TIMEOUT(h.refreshed.size(), 3, kWorkTimeoutMs);
    }
};

}  // namespace bipanel

QTEST_MAIN(bipanel::ControlWindowTest)
#include "control_window_test.moc"
