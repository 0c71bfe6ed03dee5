#include "setup_window/theme.h"

#include <QPalette>

namespace zinth {

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor palette_color(std::string_view name) {
    return QColor{to_qstring(name)};
}

QFont theme_font(int points, bool bold) {
    QFont font{to_qstring(theme::font_family), points, bold ? QFont::Bold : QFont::Normal};
    font.setStyleHint(QFont::SansSerif);  // where Arial is missing, its metric twin or kin
    return font;
}

void fill_background(QWidget* widget, std::string_view color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette_color(color));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace zinth
