#include "setup_window/oval_button.h"

#include <QKeyEvent>
#include <QPainter>

namespace zinth {

OvalButton::OvalButton(QWidget* parent, const QString& text, std::function<void()> command,
                       int width, int height, QColor oval_color, QColor fg_color,
                       QColor hover_color)
    : QAbstractButton(parent),
      command_(std::move(command)),
      oval_color_(oval_color),
      fg_color_(fg_color),
      hover_color_(hover_color),
      fill_(oval_color),
      caption_(fg_color) {
    setText(text);
    setFixedSize(width, height);
    // Tab reaches it, a click does not take the focus from the entry being typed in.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text);
    setAttribute(Qt::WA_Hover);
    setFont(theme_font(theme::font_small, true));
    // A press of any kind (mouse, Space, a screen reader's action, click()) runs the command
    // at once, not when the button is let go.
    connect(this, &QAbstractButton::pressed, this, [this] { on_click(); });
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
    const QRectF oval{0, 0, static_cast<qreal>(width()), static_cast<qreal>(height())};
    painter.drawEllipse(oval);
    if (hasFocus()) {
        // Keyboard focus: a ring of the hover colour just inside the oval's edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen{hover_color_, 2, Qt::DotLine});
        painter.drawEllipse(oval.adjusted(3, 3, -3, -3));
    }
    painter.setPen(caption_);
    // The caption is centred on (width / 2, height / 2) in whole pixels: a box around that
    // point, larger than any caption, centres the text on it.
    const QPoint c{width() / 2, height() / 2};
    const QRect around{c.x() - width(), c.y() - height(), 2 * width(), 2 * height()};
    painter.drawText(around, Qt::AlignCenter, text());
}

void OvalButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    on_enter();
}

void OvalButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    on_leave();
}

void OvalButton::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own key; Enter presses it as well, as it does a dialog's button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

OvalButton* create_oval_button(QWidget* parent, const QString& text, std::function<void()> command,
                               int width, int height, QColor oval_color, QColor fg_color,
                               QColor hover_color) {
    return new OvalButton(parent, text, std::move(command), width, height, oval_color, fg_color,
                          hover_color);
}

}  // namespace zinth
