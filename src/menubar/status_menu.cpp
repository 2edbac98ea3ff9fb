// The status menu: rebuilt from the controller's state each time it is about to open.
// Three sections with bold headers (the PBP toggle, then one item per catalogue row: an option
// submenu with a check mark on the current value, or a slider row), the busy and not-found
// lines, and Quit at the end of every variant.

#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>
#include <map>
#include <utility>

#include "catalogue/settings.h"
#include "menubar/app_delegate.h"
#include "menubar/slider_view.h"

namespace bipanel {
namespace {

const QString kBusyText = QStringLiteral("Changing setting\u2026");
const QString kNotFoundText = QStringLiteral("M34WQ not found");
constexpr qreal kHeaderPointSize = 12;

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

}  // namespace

QVariant AppDelegate::entryDatum(const std::string& id, int64_t index) {
    return QVariantList{text(id), QVariant::fromValue<qlonglong>(index)};
}

void AppDelegate::menuNeedsUpdate() {
    menu->clear();  // deletes the top-level items the menu owns
    for (QMenu* submenu : std::exchange(submenus_, {})) {
        delete submenu;  // with the items of that submenu
    }

    if (busy) {
        menu->addAction(kBusyText);
    } else if (!found) {
        menu->addAction(kNotFoundText);
    } else {
        for (const Setting::Group group : Setting::Group::allCases) {
            if (group != Setting::Group::pbp) {
                menu->addSeparator();
            }
            menu->addAction(text(group.rawValue()))->setFont(headerFont());
            if (group == Setting::Group::pbp) {
                const bool on = pbpMode == 2;
                QAction* toggle = menu->addAction(on ? QStringLiteral("Turn PBP Off")
                                                     : QStringLiteral("Turn PBP On"));
                toggle->setCheckable(true);
                toggle->setChecked(on);
                connect(toggle, &QAction::triggered, this, &AppDelegate::togglePBP);
            }
            // Rows naming a submenu gather in one holder, placed at the first of them.
            std::map<std::string, QMenu*> named;
            for (const Setting& row : settings) {
                if (row.group != group) {
                    continue;
                }
                if (!row.submenu) {
                    menu->addAction(menuItem(row, menu));
                    continue;
                }
                QMenu*& holder = named[*row.submenu];
                if (!holder) {
                    holder = new QMenu(text(*row.submenu), menu);
                    submenus_.push_back(holder);
                    menu->addMenu(holder);
                }
                holder->addAction(menuItem(row, holder));
            }
        }
    }

    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setShortcuts(quitShortcuts());
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

QAction* AppDelegate::menuItem(const Setting& row, QMenu* parent) {
    std::optional<int64_t> current;
    if (const auto it = values.find(row.id); it != values.end()) {
        current = it->second;
    }
    const QString title = text(row.title);

    if (!row.options.empty()) {
        const QString shown = current ? text(row.label(*current)) : QStringLiteral("?");
        auto* submenu = new QMenu(title + QStringLiteral(": ") + shown, menu);
        submenus_.push_back(submenu);
        for (std::size_t i = 0; i < row.options.size(); ++i) {
            const auto index = static_cast<int64_t>(i);
            QAction* entry = submenu->addAction(text(row.options[i]));
            entry->setCheckable(true);
            entry->setChecked(current == index);
            entry->setData(entryDatum(row.id, index));
            connect(entry, &QAction::triggered, this, [this, entry] { pick(entry); });
        }
        return submenu->menuAction();
    }

    auto* sliderItem = new QWidgetAction(parent);
    // The row holds the controller weakly: a release after it is gone does nothing.
    auto onChange = [controller = QPointer<AppDelegate>(this), row](int64_t value) {
        if (!controller) {
            return;
        }
        controller->values[row.id] = value;
        controller->change(row, value);
    };
    sliderItem->setDefaultWidget(new SliderView(title, current, row.max, onChange));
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
