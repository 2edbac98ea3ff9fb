#pragma once
// A title bar drawn inside a window, for the desktops that draw no frame around it and leave it
// to the program (GNOME on Wayland): the window's title, and a close button. Pressing the bar
// and dragging moves the window, through the desktop, as a frame's title would.

#include <QWidget>

class QLabel;
class QToolButton;

namespace bipanel {

class WindowTitleBar : public QWidget {
    Q_OBJECT

  public:
    // The bar of `window`, showing its title; its close button closes the window.
    explicit WindowTitleBar(QWidget* window);

    QLabel* title() const { return title_; }
    QToolButton* closeButton() const { return close_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QLabel* title_;
    QToolButton* close_;
};

}  // namespace bipanel
