#pragma once

// The program's black and amber palette, as "#rrggbb" text, and its fonts.

#include <string_view>

namespace zinth::theme {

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

}  // namespace zinth::theme
