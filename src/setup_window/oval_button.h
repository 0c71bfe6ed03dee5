#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>

#include "setup_window/theme.h"

namespace zinth {

// A push button drawn as a filled oval with a centred caption. It turns to its hover colours
// while the pointer is over it, and runs its command as soon as it is pressed: the left button
// going down anywhere on it, Space or Enter while it has the focus (Tab reaches it), or a
// screen reader's press action.
class OvalButton final : public QAbstractButton {
  public:
    OvalButton(QWidget* parent, const QString& text, std::function<void()> command, int width,
               int height, QColor oval_color, QColor fg_color, QColor hover_color);

    void on_enter();
    void on_leave();
    void on_click();

    QColor current_fill() const { return fill_; }
    QColor current_caption_color() const { return caption_; }

    QSize sizeHint() const override { return size(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::function<void()> command_;
    QColor oval_color_;
    QColor fg_color_;
    QColor hover_color_;
    QColor fill_;
    QColor caption_;
};

OvalButton* create_oval_button(QWidget* parent, const QString& text,
                               std::function<void()> command = {}, int width = 130, int height = 60,
                               QColor oval_color = palette_color(theme::button_bg),
                               QColor fg_color = palette_color(theme::button_fg),
                               QColor hover_color = palette_color(theme::button_hover));

}  // namespace zinth
