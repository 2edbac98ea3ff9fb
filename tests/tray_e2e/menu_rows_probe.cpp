// Where the rows of the tray's Qt menu lie, for the end-to-end tests that point at a slider row
// with xdotool. Builds the full menu as bipanel-demo's tray does, from the demo monitor's state
// now, in the same X server, style and fonts (run it with the environment the program runs
// with), and prints, without showing it:
//   menu <width> <height>
//   slider <id> <keys> <top> <height> <slider left> <slider top> <slider width> <slider height>
// for each slider row of the main menu: <keys> is how many presses of Down from no highlight
// reach it, <top> and <height> the row's place in the menu, and the slider's place is from the
// menu's top left corner.
#include <QApplication>
#include <QMenu>
#include <QSlider>
#include <QWidgetAction>
#include <cstdio>

#include "cli/demo_display_bus.h"
#include "cli/demo_state_file.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"
#include "menubar/tray_item.h"

namespace {

// No icon is ever shown.
class NoItem : public bipanel::TrayItem {
  public:
    void show(const QIcon&, const QString&) override {}
    QIcon icon() const override { return {}; }
    QRect geometry() const override { return {}; }
};

QSize menuSize(bipanel::AppDelegate& delegate) {
    delegate.menuNeedsUpdate();
    delegate.menu->ensurePolished();
    const QSize size = delegate.menu->sizeHint();
    delegate.menu->resize(size);
    return size;
}

void printSliders(const QMenu& menu) {
    int keys = 0;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) {
            continue;  // the keyboard does not stop there
        }
        ++keys;
        const auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        const auto* view = widgetAction
                               ? qobject_cast<bipanel::SliderView*>(widgetAction->defaultWidget())
                               : nullptr;
        if (!view) {
            continue;
        }
        const QRect row = menu.actionGeometry(action);
        const QRect slider = view->slider()->geometry().translated(row.topLeft());
        std::printf("slider %s %d %d %d %d %d %d %d\n", qPrintable(view->objectName()), keys,
                    row.top(), row.height(), slider.left(), slider.top(), slider.width(),
                    slider.height());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bipanel::DemoDisplayBus bus(bipanel::demoStatePath());
    bipanel::AppDelegate delegate(bus, bipanel::AppDelegate::realTime(), {}, new NoItem);

    QObject::connect(&delegate, &bipanel::AppDelegate::refreshed, &app, [&] {
        if (!delegate.found) {
            std::fprintf(stderr, "menu_rows_probe: the demo monitor was not found\n");
            QCoreApplication::exit(1);
            return;
        }
        const QSize size = menuSize(delegate);
        std::printf("menu %d %d\n", size.width(), size.height());
        printSliders(*delegate.menu);
        QCoreApplication::quit();
    });
    delegate.refresh();
    return QApplication::exec();
}
