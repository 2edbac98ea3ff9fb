#include "menubar/window_title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace bipanel {

WindowTitleBar::WindowTitleBar(QWidget* window)
    : QWidget(window), title_(new QLabel(window->windowTitle())), close_(new QToolButton) {
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setAlignment(Qt::AlignCenter);

    close_->setIcon(QIcon::fromTheme(QStringLiteral("window-close"),
                                     style()->standardIcon(QStyle::SP_TitleBarCloseButton)));
    close_->setAutoRaise(true);
    close_->setAccessibleName(tr("Close"));
    close_->setToolTip(tr("Close"));
    // The window's own keys close it (Escape); Tab walks its controls, not its frame.
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QToolButton::clicked, window, &QWidget::close);
    connect(window, &QWidget::windowTitleChanged, title_, &QLabel::setText);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The close button's width on the left too, so the title stands in the middle.
    layout->addSpacing(close_->sizeHint().width());
    layout->addWidget(title_, 1);
    layout->addWidget(close_);
}

void WindowTitleBar::mousePressEvent(QMouseEvent* event) {
    QWindow* handle = window()->windowHandle();
    if (event->button() == Qt::LeftButton && handle && handle->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace bipanel
