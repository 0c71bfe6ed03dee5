#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <string_view>

namespace zinth {

QString to_qstring(std::string_view text);
QColor palette_color(std::string_view name);
// The program's one typeface at the given size.
QFont theme_font(int points, bool bold = false);
// Gives a container the window background colour, without touching its children's looks.
void fill_background(QWidget* widget, std::string_view color);

}  // namespace zinth
