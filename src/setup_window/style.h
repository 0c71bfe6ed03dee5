#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

namespace zinth {

QString to_qstring(std::string_view text);
QColor palette_color(std::string_view name);
// The program's one typeface at the given size.
QFont theme_font(int points, bool bold = false);

}  // namespace zinth
