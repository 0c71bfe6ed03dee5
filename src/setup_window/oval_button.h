#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

#include "setup_window/style.h"
#include "setup_window/theme.h"

namespace zinth {

// A filled oval with a centred caption. It turns to its hover colours while the pointer is
// over it and runs its command when the left button goes down anywhere on it.
class OvalButton final : public QWidget {
  public:
    OvalButton(QWidget* parent, const QString& text, std::function<void()> command, int width,
               int height, QColor oval_color, QColor fg_color, QColor hover_color);

    void on_enter();
    void on_leave();
    void on_click();

    const QString& text() const { return text_; }
    QColor current_fill() const { return fill_; }
    QColor current_caption_color() const { return caption_; }
    // The caption's centre: (width / 2, height / 2) in whole pixels.
    QPoint caption_center() const { return {width() / 2, height() / 2}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QString text_;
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
