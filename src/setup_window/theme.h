#pragma once

// The program's black and amber look: the palette as "#rrggbb" text, the fonts, and the few
// helpers that turn them into Qt's terms.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <string_view>

namespace zinth {

namespace theme {

inline constexpr std::string_view bg_color = "#000000";
inline constexpr std::string_view fg_color = "#ffcc00";
inline constexpr std::string_view entry_bg = "#1a1a1a";
inline constexpr std::string_view entry_border = "#ffcc00";
inline constexpr std::string_view button_bg = "#ffcc00";
inline constexpr std::string_view button_hover = "#ff3300";
inline constexpr std::string_view button_fg = "#000000";
inline constexpr std::string_view white = "white";
inline constexpr std::string_view banner_color = "#ff9900";

inline constexpr std::string_view font_family = "Arial";
inline constexpr int font_small = 12;
inline constexpr int font_medium = 14;
inline constexpr int font_large = 20;

}  // namespace theme

QString to_qstring(std::string_view text);
QColor palette_color(std::string_view name);
// The program's one typeface at the given size.
QFont theme_font(int points, bool bold = false);
// The program's own glyph fonts first, for symbols that must look the same everywhere (the
// password toggle's faces), then the typeface of theme_font.
QFont glyph_font(int points);
// Gives a container the window background colour, without touching its children's looks.
void fill_background(QWidget* widget, std::string_view color);

}  // namespace zinth
