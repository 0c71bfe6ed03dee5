#include "setup_window/theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <QStringList>

namespace zinth {

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor palette_color(std::string_view name) {
    return QColor{to_qstring(name)};
}

namespace {

// The glyph fonts compiled into the program (fonts/glyph-fonts.cmake), added to Qt's font
// database once, on first use (it needs the application object). A font Qt cannot read
// leaves its characters to the system's fonts.
const QStringList& glyph_families() {
    static const QStringList families = [] {
        QStringList loaded;
        for (const char* file : {":/fonts/glyphs-cjk.otf", ":/fonts/glyphs-sans.ttf",
                                 ":/fonts/glyphs-symbols.ttf"}) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            if (id >= 0) {
                loaded += QFontDatabase::applicationFontFamilies(id);
            }
        }
        return loaded;
    }();
    return families;
}

// Arial, then the family the system gives for it where it is missing (its metric twin or kin):
// named as found, since Qt takes a family that it does not have for the next one listed.
const QStringList& text_families() {
    static const QStringList families = [] {
        QFont font{to_qstring(theme::font_family)};
        font.setStyleHint(QFont::SansSerif);
        QStringList found{font.family()};
        if (const QString resolved = QFontInfo{font}.family(); resolved != found.front()) {
            found += resolved;
        }
        return found;
    }();
    return families;
}

}  // namespace

QFont theme_font(int points, bool bold) {
    QFont font{to_qstring(theme::font_family), points, bold ? QFont::Bold : QFont::Normal};
    font.setStyleHint(QFont::SansSerif);
    // A character Arial lacks (the banner's coin) comes from the program's own glyph fonts
    // before any font of the system's.
    font.setFamilies(text_families() + glyph_families());
    return font;
}

QFont glyph_font(int points) {
    QFont font = theme_font(points);
    font.setFamilies(glyph_families() + text_families());
    return font;
}

void fill_background(QWidget* widget, std::string_view color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, palette_color(color));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace zinth
