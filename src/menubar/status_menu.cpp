// The status menu: Bipanel's own Qt menu, rebuilt each time it is about to open from the rows
// of status_menu_model.h. Bold headers, option submenus with a radio mark on the current value,
// slider rows as SliderViews, the busy and not-found lines, and Quit at the end of every variant.
//
// Headers and the busy and not-found lines are inert: disabled items, which the menu neither
// highlights nor stops at from the keyboard, and which do nothing when clicked. The menu's
// style draws them in the text colour of the other items, so they stay readable.

#include <QActionGroup>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "catalogue/settings.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"
#include "menubar/status_menu_model.h"

namespace bipanel {
namespace {

constexpr qreal kHeaderPointSize = 12;
const QString kToggleName = QStringLiteral("pbp-toggle");

// The option and slider rows among `rows`, by setting id, and the toggle.
void collectRows(const std::vector<MenuRow>& rows, std::map<QString, const MenuRow*>& byId,
                 const MenuRow*& toggle) {
    for (const MenuRow& row : rows) {
        if ((row.kind == MenuRow::Kind::Options || row.kind == MenuRow::Kind::Slider) &&
            row.setting) {
            byId[QString::fromStdString(row.setting->id)] = &row;
        } else if (row.kind == MenuRow::Kind::Toggle) {
            toggle = &row;
        } else if (row.kind == MenuRow::Kind::Holder) {
            collectRows(row.children, byId, toggle);
        }
    }
}

QFont headerFont() {
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(kHeaderPointSize);
    return font;
}

// The platform's quit keys; Ctrl+Q where the platform names none.
QList<QKeySequence> quitShortcuts() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (keys.isEmpty()) {
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    return keys;
}

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Draws the menu's disabled items, which in this menu are only its inert lines, in the colours
// of enabled text: they are headings and notices, not commands that are unavailable.
class InertLineStyle : public QProxyStyle {
  public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item || (item->state & State_Enabled)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem readable(*item);
        for (const QPalette::ColorRole role :
             {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
            readable.palette.setColor(QPalette::Disabled, role,
                                      item->palette.color(QPalette::Active, role));
        }
        QProxyStyle::drawControl(element, &readable, painter, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_EtchDisabledText) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style for the menus of the process, owned by the application.
QStyle* inertLineStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new InertLineStyle;
        style->setParent(qApp);
    }
    return style;
}

// The display side's cause names a fix and runs to a couple of hundred characters: shown
// as one line it would make the menu as wide as the screen. Broken at spaces into lines of
// about 40 average characters of the menu's font; a word longer than that stands alone.
QStringList wrapped(const QString& cause, const QFontMetrics& metrics) {
    const int width = metrics.averageCharWidth() * 40;
    QStringList lines;
    QString line;
    for (const QString& word : cause.split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty()) {
        lines << line;
    }
    return lines;
}

QAction* addInertLine(QMenu* menu, const QString& line) {
    QAction* action = menu->addAction(line);
    action->setEnabled(false);
    return action;
}

// The quit keys work while a menu is open: a popup menu takes the keyboard, and Qt matches a
// shortcut of an item in a popup only when the popup hangs off a menu bar, which this one
// never does. Installed on every menu of one build; it goes with that build's Quit item.
class QuitKeys : public QObject {
  public:
    explicit QuitKeys(QAction* quit) : QObject(quit), quit_(quit) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
            if (quitShortcuts().contains(pressed)) {
                quit_->trigger();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QAction* quit_;
};

// Keeps a submenu of a submenu off the main menu. Qt opens a submenu to the right of its
// item when the screen has room there; when the submenu above it opened leftwards, for a menu
// near the right edge of the screen, that room is where the main menu lies, and the submenu
// would cover the main menu's rows. Installed on such a submenu, it moves it beside its
// parent on a side that leaves the main menu free, before it is shown.
class AwayFromMainMenu : public QObject {
  public:
    AwayFromMainMenu(QMenu* submenu, QMenu* parentMenu, QMenu* mainMenu)
        : QObject(submenu), parentMenu_(parentMenu), mainMenu_(mainMenu) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            place(*static_cast<QMenu*>(watched));
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void place(QMenu& submenu) const {
        const QRect shown = submenu.geometry();
        const QRect main = mainMenu_->geometry();
        if (!mainMenu_->isVisible() || !shown.intersects(main)) {
            return;
        }
        const QRect parent = parentMenu_->geometry();
        const QScreen* screen = submenu.screen();
        const QRect room = screen ? screen->availableGeometry() : QRect();
        for (const int x : {parent.right() + 1, parent.left() - shown.width()}) {
            const QRect beside(QPoint(x, shown.top()), shown.size());
            if (!beside.intersects(main) && (room.isNull() || room.contains(beside))) {
                submenu.move(beside.topLeft());
                return;
            }
        }
    }

    QMenu* parentMenu_;
    QMenu* mainMenu_;
};

// The pointer entering a slider row highlights it, as it does any other row, so that the
// keyboard (which follows the highlight) moves the row under the pointer. Qt's menu does not
// highlight a row drawn by a widget on its own.
class HighlightOnEnter : public QObject {
  public:
    HighlightOnEnter(QWidget* row, QMenu* menu, QAction* action)
        : QObject(row), menu_(menu), action_(action) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter && menu_->activeAction() != action_) {
            menu_->setActiveAction(action_);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QMenu* menu_;
    QAction* action_;
};

// Where the menu's style starts the text of an ordinary item, from the item's left edge. The
// style draws such an item with and without a letter; the first column in which the two differ
// is where the letter's ink starts, less the letter's own bearing.
int textIndent(const QMenu& menu) {
    QStyleOptionMenuItem option;
    option.initFrom(&menu);
    option.state |= QStyle::State_Enabled;
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.menuHasCheckableItems = true;
    option.maxIconWidth = 0;
    option.reservedShortcutWidth = 0;
    option.font = menu.font();
    option.fontMetrics = QFontMetrics(option.font);
    const QChar letter(u'H');
    const QSize contents(option.fontMetrics.horizontalAdvance(letter), option.fontMetrics.height());
    const QSize size =
        menu.style()->sizeFromContents(QStyle::CT_MenuItem, &option, contents, &menu);
    option.rect = QRect(0, 0, std::max(size.width(), SliderView::kWidth), size.height());

    const auto draw = [&](const QString& shown) {
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QStyleOptionMenuItem item(option);
        item.text = shown;
        QPainter painter(&image);
        menu.style()->drawControl(QStyle::CE_MenuItem, &item, &painter, &menu);
        return image;
    };
    const QImage blank = draw(QString());
    const QImage lettered = draw(letter);
    for (int x = 0; x < lettered.width(); ++x) {
        for (int y = 0; y < lettered.height(); ++y) {
            if (lettered.pixel(x, y) != blank.pixel(x, y)) {
                return x - std::max(0, option.fontMetrics.leftBearing(letter));
            }
        }
    }
    return SliderView::kTextIndent;
}

}  // namespace

QVariant AppDelegate::entryDatum(const std::string& id, int64_t index) {
    return QVariantList{text(id), QVariant::fromValue<qlonglong>(index)};
}

std::vector<MenuRow> AppDelegate::menuRows() const {
    return statusMenuRows({busy, found, notFoundCause, pbpMode, values});
}

void AppDelegate::activate(const MenuRow& row) {
    switch (row.kind) {
        case MenuRow::Kind::Toggle:
            togglePBP();
            return;
        case MenuRow::Kind::Entry:
        case MenuRow::Kind::Value:
            if (row.setting && row.value) {
                values[row.setting->id] = *row.value;
                change(*row.setting, *row.value);
            }
            return;
        case MenuRow::Kind::Quit:
            QCoreApplication::quit();
            return;
        default:
            return;
    }
}

void AppDelegate::menuNeedsUpdate() {
    // The keyboard goes where the highlight is: a highlighted slider row takes the focus, with
    // the focus shown, and any other row takes it back to the menu.
    connect(menu, &QMenu::hovered, this, &AppDelegate::followHighlight, Qt::UniqueConnection);
    menu->clear();  // deletes the top-level items the menu owns
    for (QMenu* submenu : std::exchange(submenus_, {})) {
        delete submenu;  // with the items of that submenu
    }

    if (menu->style() != inertLineStyle()) {
        menu->setStyle(inertLineStyle());
    }

    QAction* quit = drawRows(menuRows(), menu);
    if (!quit) {
        return;
    }
    quit->setShortcuts(quitShortcuts());
    auto* quitKeys = new QuitKeys(quit);
    menu->installEventFilter(quitKeys);
    for (QMenu* submenu : submenus_) {
        submenu->installEventFilter(quitKeys);
    }
}

void AppDelegate::followHighlight(QAction* action) {
    const auto* widgetAction = qobject_cast<QWidgetAction*>(action);
    auto* view = widgetAction ? qobject_cast<SliderView*>(widgetAction->defaultWidget()) : nullptr;
    if (view && view->slider()->isEnabled()) {
        view->slider()->setFocus(Qt::TabFocusReason);
    } else if (QWidget* focused = menu->focusWidget(); focused && focused != menu) {
        focused->clearFocus();
        menu->setFocus(Qt::OtherFocusReason);
    }
}

void AppDelegate::updateOpenMenu() {
    if (!menu->isVisible()) {
        return;
    }
    const std::vector<MenuRow> rows = menuRows();
    std::map<QString, const MenuRow*> byId;
    const MenuRow* toggle = nullptr;
    collectRows(rows, byId, toggle);
    if (byId.empty()) {
        return;  // busy or no monitor: the open menu keeps its rows until it closes
    }
    for (QAction* action : menu->actions()) {
        const auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        auto* view =
            widgetAction ? qobject_cast<SliderView*>(widgetAction->defaultWidget()) : nullptr;
        if (const auto it = view ? byId.find(view->objectName()) : byId.end(); it != byId.end()) {
            view->showValue(it->second->value);
        }
        if (toggle && action->objectName() == kToggleName) {
            action->setText(toggle->text);
            action->setChecked(toggle->checked);
        }
    }
    for (QMenu* submenu : submenus_) {
        for (QAction* entry : submenu->actions()) {
            const QVariantList datum = entry->data().toList();
            if (datum.size() != 2) {
                continue;
            }
            const auto it = byId.find(datum[0].toString());
            if (it == byId.end()) {
                continue;
            }
            entry->setChecked(it->second->value == datum[1].toLongLong());
            submenu->menuAction()->setText(it->second->text);
        }
    }
}

QAction* AppDelegate::drawRows(const std::vector<MenuRow>& rows, QMenu* into) {
    QAction* quit = nullptr;
    for (const MenuRow& row : rows) {
        switch (row.kind) {
            case MenuRow::Kind::Header:
                addInertLine(into, row.text)->setFont(headerFont());
                break;
            case MenuRow::Kind::Line:
                addInertLine(into, row.text);
                break;
            case MenuRow::Kind::Cause:
                for (const QString& line : wrapped(row.text, into->fontMetrics())) {
                    addInertLine(into, line);
                }
                break;
            case MenuRow::Kind::Toggle: {
                QAction* toggle = into->addAction(row.text);
                toggle->setObjectName(kToggleName);
                toggle->setCheckable(true);
                toggle->setChecked(row.checked);
                connect(toggle, &QAction::triggered, this, &AppDelegate::togglePBP);
                break;
            }
            case MenuRow::Kind::Holder: {
                auto* holder = new QMenu(row.text, menu);
                submenus_.push_back(holder);
                into->addMenu(holder);
                drawRows(row.children, holder);
                break;
            }
            case MenuRow::Kind::Options:
            case MenuRow::Kind::Slider: {
                QAction* rowItem = menuItem(row, into);
                into->addAction(rowItem);
                QMenu* options = QMenu::menuInAction(rowItem);
                if (options && into != menu) {
                    options->installEventFilter(new AwayFromMainMenu(options, into, menu));
                }
                break;
            }
            case MenuRow::Kind::Separator:
                into->addSeparator();
                break;
            case MenuRow::Kind::Quit:
                quit = into->addAction(row.text);
                connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
                break;
            case MenuRow::Kind::Entry:
            case MenuRow::Kind::Value:
                break;  // drawn by their option or slider row
            case MenuRow::Kind::Window:
                break;  // this menu has the sliders itself
        }
    }
    return quit;
}

QAction* AppDelegate::menuItem(const MenuRow& row, QMenu* parent) {
    const Setting& setting = *row.setting;
    const std::optional<int64_t> current = row.value;

    if (row.kind == MenuRow::Kind::Options) {
        auto* submenu = new QMenu(row.text, menu);
        submenus_.push_back(submenu);
        // One of the options holds: radio marks rather than check boxes.
        auto* choice = new QActionGroup(submenu);
        choice->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        for (const MenuRow& option : row.children) {
            QAction* entry = submenu->addAction(option.text);
            entry->setCheckable(true);
            entry->setActionGroup(choice);
            entry->setChecked(option.checked);
            entry->setData(entryDatum(setting.id, *option.value));
            connect(entry, &QAction::triggered, this, [this, entry] { pick(entry); });
        }
        return submenu->menuAction();
    }

    auto* sliderItem = new QWidgetAction(parent);
    // The row holds the controller weakly: a release after it is gone does nothing.
    auto onChange = [controller = QPointer<AppDelegate>(this), setting](int64_t value) {
        if (!controller) {
            return;
        }
        controller->values[setting.id] = value;
        controller->change(setting, value);
    };
    auto* view = new SliderView(text(setting.title), current, setting.max, onChange);
    view->setObjectName(text(setting.id));  // found again by updateOpenMenu()
    view->setTextIndent(textIndent(*parent));
    sliderItem->setDefaultWidget(view);
    view->installEventFilter(new HighlightOnEnter(view, parent, sliderItem));
    // A row that cannot be moved is no stop for the keyboard either.
    sliderItem->setEnabled(row.enabled);
    return sliderItem;
}

void AppDelegate::pick(QAction* entry) {
    if (!entry) {
        return;
    }
    const QVariant datum = entry->data();
    if (datum.typeId() != QMetaType::QVariantList) {
        return;
    }
    const QVariantList pair = datum.toList();
    if (pair.size() != 2 || pair[0].typeId() != QMetaType::QString ||
        pair[1].typeId() != QMetaType::LongLong) {
        return;
    }
    const Setting* row = findSetting(pair[0].toString().toStdString());
    if (!row) {
        return;
    }
    const int64_t index = pair[1].toLongLong();
    if (index < 0 || index >= static_cast<int64_t>(row->options.size())) {
        return;  // names no option of its row: not an entry this menu made
    }
    values[row->id] = index;
    change(*row, index);
}

}  // namespace bipanel
