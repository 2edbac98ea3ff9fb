#include "menubar/control_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>
#include <utility>

#include "catalogue/settings.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"
#include "menubar/tray_platform.h"
#include "menubar/window_title_bar.h"

namespace bipanel {
namespace {

constexpr qreal kHeaderPointSize = 12;
constexpr int kGroupIndent = 12;
// The window opens showing every row where the screen has room for them, and scrolls where not.
constexpr double kMostOfTheScreen = 0.85;

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QFont boldFont(qreal pointSize) {
    QFont font = QApplication::font();
    font.setBold(true);
    if (pointSize > 0) {
        font.setPointSizeF(pointSize);
    }
    return font;
}

// What an option row shows after its title ("Title: Label" -> "Label").
QString shownValue(const MenuRow& row) {
    const QString title = text(row.setting->title) + QStringLiteral(": ");
    return row.text.startsWith(title) ? row.text.mid(title.size()) : row.text;
}

int checkedIndex(const MenuRow& row) {
    for (std::size_t i = 0; i < row.children.size(); ++i) {
        if (row.children[i].checked) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Rows draw the same controls when their kinds, settings, headings and groups agree; their
// values and texts may differ.
bool sameShape(const std::vector<MenuRow>& a, const std::vector<MenuRow>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const MenuRow& x, const MenuRow& y) {
                          if (x.kind != y.kind || x.setting != y.setting) {
                              return false;
                          }
                          if (x.kind == MenuRow::Kind::Header) {
                              return x.text == y.text;
                          }
                          if (x.kind == MenuRow::Kind::Holder) {
                              return x.text == y.text && sameShape(x.children, y.children);
                          }
                          return true;
                      });
}

// A label of selectable text lays the text out again in its first paint after each resize, and
// that layout asks for one more paint. Laid out at the resize instead, it paints once: on
// Wayland a paint made before the desktop gives the last buffer back costs one more buffer.
class NoticeLabel : public QLabel {
  protected:
    bool event(QEvent* event) override {
        const bool handled = QLabel::event(event);
        if (event->type() == QEvent::Resize) {
            heightForWidth(width());  // lays the text out, as a paint would
        }
        return handled;
    }
};

}  // namespace

const QString ControlWindow::kTitle = QStringLiteral("Bipanel");

ControlWindow::ControlWindow(AppDelegate& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      titleBar_(nullptr),
      notice_(new NoticeLabel),
      status_(new QWidget),
      statusLayout_(new QVBoxLayout(status_)),
      scroll_(new QScrollArea),
      quit_(new QPushButton) {
    setWindowTitle(kTitle);
    setWindowIcon(trayIcon());
    titleBar_ = new WindowTitleBar(this);
    titleBar_->hide();

    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->hide();
    statusLayout_->setContentsMargins(0, 0, 0, 0);
    status_->hide();
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the area scrolls to the focused one by itself.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The platform's close keys and Escape close the window, as they do a dialog's.
    auto* closing = new QAction(this);
    closing->setShortcuts(QKeySequence::keyBindings(QKeySequence::Close)
                          << QKeySequence(Qt::Key_Escape));
    connect(closing, &QAction::triggered, this, &QWidget::close);
    addAction(closing);
    connect(quit_, &QPushButton::clicked, this,
            [this] { controller_.activate({.kind = MenuRow::Kind::Quit}); });

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(titleBar_);
    outer->addWidget(notice_);
    outer->addWidget(status_);
    outer->addWidget(scroll_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(quit_);
    outer->addLayout(buttons);

    connect(&controller_, &AppDelegate::refreshed, this, &ControlWindow::sync);
    connect(&controller_, &AppDelegate::operationFinished, this, &ControlWindow::sync);
    sync();
}

void ControlWindow::setNotice(const QString& line) {
    notice_->setText(line);
    notice_->setVisible(!line.isEmpty());
}

void ControlWindow::setOwnTitleBar(bool shown) {
    titleBar_->setVisible(shown);
}

WindowTitleBar* ControlWindow::ownTitleBar() const {
    return titleBar_->isHidden() ? nullptr : titleBar_;
}

QString ControlWindow::notice() const {
    return notice_->isVisible() ? notice_->text() : QString();
}

void ControlWindow::setSettleInterval(std::chrono::milliseconds interval) {
    settle_ = interval;
    for (const DrawnRow& row : drawn_) {
        if (auto* slider = qobject_cast<SliderView*>(row.widget)) {
            slider->setSettleInterval(interval);
        }
    }
}

QStringList ControlWindow::statusLines() const {
    QStringList lines;
    for (const QLabel* line : status_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        lines << line->text();
    }
    return lines;
}

bool ControlWindow::rowsShown() const {
    return rows_ && !scroll_->isHidden();
}

bool ControlWindow::rowsEnabled() const {
    return rowsShown() && rows_->isEnabled();
}

void ControlWindow::sync() {
    std::vector<MenuRow> body;
    QStringList lines;
    for (MenuRow& row : controller_.menuRows()) {
        switch (row.kind) {
            case MenuRow::Kind::Line:
            case MenuRow::Kind::Cause:
                lines << row.text;
                break;
            case MenuRow::Kind::Quit:
                quit_->setText(row.text);
                quit_->setAccessibleName(row.text);
                break;
            default:
                body.push_back(std::move(row));
        }
    }
    // The separator before Quit belongs to the menu; the window's Quit sits apart.
    while (!body.empty() && body.back().kind == MenuRow::Kind::Separator) {
        body.pop_back();
    }

    for (QLabel* old : status_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        delete old;  // inert lines: never focused, never dragged
    }
    for (const QString& line : lines) {
        auto* label = new QLabel(line, status_);
        label->setWordWrap(true);
        statusLayout_->addWidget(label);
    }
    status_->setHidden(lines.isEmpty());

    if (!body.empty()) {
        if (!rows_ || !sameShape(body, shape_)) {
            build(body);
        } else {
            update(body);
        }
        scroll_->show();
        setRowsEnabled(true);
    } else if (controller_.busy) {
        setRowsEnabled(false);  // the rows stand as they were until the operation ends
    } else {
        scroll_->hide();  // no monitor: nothing to change
    }
}

void ControlWindow::build(const std::vector<MenuRow>& rows) {
    // Focus on nothing yet, on Quit (all there was before the first rows) or in the rows being
    // replaced goes to the first control of the new ones.
    const QWidget* focused = focusWidget();
    const bool focusFirst = !focused || focused == quit_ || (rows_ && rows_->isAncestorOf(focused));
    if (QWidget* old = scroll_->takeWidget()) {
        old->deleteLater();
    }
    drawn_.clear();
    toggle_ = nullptr;
    rows_ = new QWidget;
    auto* layout = new QVBoxLayout(rows_);
    addRows(rows, 0, layout);
    layout->addStretch();
    scroll_->setWidget(rows_);
    shape_ = rows;

    // Quit comes after the rows in the Tab order, so the window opens on the first row.
    QWidget* first = nullptr;
    QWidget* last = nullptr;
    for (QWidget* w = rows_->nextInFocusChain(); w != rows_; w = w->nextInFocusChain()) {
        if (rows_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) != 0) {
            first = first ? first : w;
            last = w;
        }
    }
    if (last) {
        setTabOrder(last, quit_);
    }
    if (first && focusFirst) {
        first->setFocus(Qt::OtherFocusReason);
    }

    // Wide enough for every row without a horizontal scroll bar; tall enough for all of them
    // where the screen allows.
    const QSize wanted = rows_->sizeHint();
    scroll_->setMinimumWidth(wanted.width() + scroll_->verticalScrollBar()->sizeHint().width());
    const QScreen* screen = this->screen();
    const int room = screen
                         ? static_cast<int>(screen->availableGeometry().height() * kMostOfTheScreen)
                         : wanted.height();
    setFixedWidth(sizeHint().width());
    resize(width(),
           std::min(room, wanted.height() + sizeHint().height() - scroll_->sizeHint().height()));
}

void ControlWindow::addRows(const std::vector<MenuRow>& rows, int depth, QVBoxLayout* into) {
    for (const MenuRow& row : rows) {
        QWidget* widget = nullptr;
        switch (row.kind) {
            case MenuRow::Kind::Header: {
                auto* header = new QLabel(row.text);
                header->setFont(boldFont(kHeaderPointSize));
                widget = header;
                break;
            }
            case MenuRow::Kind::Toggle:
                toggle_ = new QPushButton(row.text);
                toggle_->setCheckable(true);
                toggle_->setChecked(row.checked);
                toggle_->setAccessibleName(row.text);
                connect(toggle_, &QPushButton::clicked, this,
                        [this] { activate({.kind = MenuRow::Kind::Toggle}); });
                widget = toggle_;
                break;
            case MenuRow::Kind::Options:
                widget = optionRow(row);
                break;
            case MenuRow::Kind::Slider:
                widget = sliderRow(row);
                break;
            case MenuRow::Kind::Holder: {
                auto* heading = new QLabel(row.text);
                heading->setFont(boldFont(0));
                into->addWidget(heading);
                drawn_.push_back({row.kind, depth, heading});
                auto* group = new QVBoxLayout;
                group->setContentsMargins(kGroupIndent, 0, 0, 0);
                into->addLayout(group);
                addRows(row.children, depth + 1, group);
                continue;
            }
            case MenuRow::Kind::Separator: {
                auto* line = new QFrame;
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                widget = line;
                break;
            }
            default:
                continue;  // the lines over the rows, Quit, and entries drawn by their row
        }
        into->addWidget(widget);
        drawn_.push_back({row.kind, depth, widget});
    }
}

QWidget* ControlWindow::optionRow(const MenuRow& row) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    const QString title = text(row.setting->title);
    auto* label = new QLabel(title + QStringLiteral(":"));
    auto* combo = new QComboBox;
    for (const MenuRow& entry : row.children) {
        combo->addItem(entry.text);
    }
    combo->setPlaceholderText(shownValue(row));  // a value that names no option, or "?"
    combo->setCurrentIndex(checkedIndex(row));
    combo->setAccessibleName(title);
    // The wheel over a combo box the user has not chosen scrolls the window instead.
    combo->setFocusPolicy(Qt::StrongFocus);
    label->setBuddy(combo);
    connect(combo, &QComboBox::activated, this, [this, setting = row.setting](int index) {
        activate({.kind = MenuRow::Kind::Entry, .setting = setting, .value = index});
    });
    line->addWidget(label);
    line->addStretch();
    line->addWidget(combo);
    return box;
}

SliderView* ControlWindow::sliderRow(const MenuRow& row) {
    const Setting* setting = row.setting;
    // The row holds the window weakly: a commit after it is gone does nothing.
    auto onChange = [window = QPointer<ControlWindow>(this), setting](int64_t value) {
        if (window) {
            window->activate({.kind = MenuRow::Kind::Value, .setting = setting, .value = value});
        }
    };
    auto* view = new SliderView(text(setting->title), row.value, setting->max, onChange);
    view->setAccessibleName(text(setting->title));
    view->setTextIndent(0);  // the titles of the other rows start at the window's margin
    if (settle_) {
        view->setSettleInterval(*settle_);
    }
    return view;
}

void ControlWindow::update(const std::vector<MenuRow>& rows) {
    std::size_t next = 0;
    const auto walk = [&](const auto& self, const std::vector<MenuRow>& level) -> void {
        for (const MenuRow& row : level) {
            if (row.kind == MenuRow::Kind::Entry || row.kind == MenuRow::Kind::Value) {
                continue;
            }
            QWidget* widget = drawn_[next++].widget;
            switch (row.kind) {
                case MenuRow::Kind::Toggle: {
                    const QSignalBlocker quiet(toggle_);
                    toggle_->setText(row.text);
                    toggle_->setAccessibleName(row.text);
                    toggle_->setChecked(row.checked);
                    break;
                }
                case MenuRow::Kind::Options: {
                    auto* combo = widget->findChild<QComboBox*>();
                    const QSignalBlocker quiet(combo);
                    combo->setPlaceholderText(shownValue(row));
                    combo->setCurrentIndex(checkedIndex(row));
                    break;
                }
                case MenuRow::Kind::Slider:
                    static_cast<SliderView*>(widget)->showValue(row.value);
                    break;
                case MenuRow::Kind::Holder:
                    self(self, row.children);
                    break;
                default:
                    break;
            }
        }
    };
    walk(walk, rows);
}

void ControlWindow::activate(const MenuRow& row) {
    controller_.activate(row);
    sync();  // an operation has started: the busy line shows at once
}

void ControlWindow::setRowsEnabled(bool enabled) {
    if (!rows_ || rows_->isEnabled() == enabled) {
        return;
    }
    if (!enabled) {
        QWidget* focused = QApplication::focusWidget();
        focusBeforeBusy_ = focused && rows_->isAncestorOf(focused) ? focused : nullptr;
    }
    rows_->setEnabled(enabled);
    if (enabled && focusBeforeBusy_) {
        focusBeforeBusy_->setFocus(Qt::OtherFocusReason);
        focusBeforeBusy_ = nullptr;
    }
}

void ControlWindow::showEvent(QShowEvent* event) {
    // Opened (not merely restored from a minimised state): read the monitor afresh.
    if (!event->spontaneous()) {
        controller_.refresh();
        sync();
    }
    // Opened before any rows were known (no monitor yet): fixed at what it holds now.
    if (minimumWidth() != maximumWidth()) {
        setFixedWidth(sizeHint().width());
    }
    QWidget::showEvent(event);
}

void ControlWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

}  // namespace bipanel
