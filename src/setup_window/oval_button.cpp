#include "setup_window/oval_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace zinth {

OvalButton::OvalButton(QWidget* parent, const QString& text, std::function<void()> command,
                       int width, int height, QColor oval_color, QColor fg_color,
                       QColor hover_color)
    : QWidget(parent),
      text_(text),
      command_(std::move(command)),
      oval_color_(oval_color),
      fg_color_(fg_color),
      hover_color_(hover_color),
      fill_(oval_color),
      caption_(fg_color) {
    setFixedSize(width, height);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(text);
    setAttribute(Qt::WA_Hover);
    setFont(theme_font(theme::font_small, true));
}

void OvalButton::on_enter() {
    fill_ = hover_color_;
    caption_ = palette_color(theme::white);
    update();
}

void OvalButton::on_leave() {
    fill_ = oval_color_;
    caption_ = fg_color_;
    update();
}

void OvalButton::on_click() {
    if (command_) {
        command_();
    }
}

void OvalButton::paintEvent(QPaintEvent*) {
    QPainter painter{this};
    painter.fillRect(rect(), palette_color(theme::bg_color));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawEllipse(QRectF(0, 0, width(), height()));
    painter.setPen(caption_);
    const QPoint c = caption_center();
    // A box centred on the caption's point, larger than any caption, centres the text on it.
    const QRect around{c.x() - width(), c.y() - height(), 2 * width(), 2 * height()};
    painter.drawText(around, Qt::AlignCenter, text_);
}

void OvalButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    on_enter();
}

void OvalButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    on_leave();
}

void OvalButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        on_click();
    } else {
        QWidget::mousePressEvent(event);
    }
}

OvalButton* create_oval_button(QWidget* parent, const QString& text, std::function<void()> command,
                               int width, int height, QColor oval_color, QColor fg_color,
                               QColor hover_color) {
    return new OvalButton(parent, text, std::move(command), width, height, oval_color, fg_color,
                          hover_color);
}

}  // namespace zinth
