# The glyphs of the window's fixed texts that a plain system lacks (the password toggle's
# "￣﹃￣" and "★‿★", the banner's coin), cut at build time out of Debian's Noto fonts and
# compiled into the program, so that it draws them the same on every Linux and Windows
# machine, whatever fonts are installed. The coin is Noto Sans Symbols 2's outline, not the
# colour emoji: a colour bitmap font (CBDT) draws through FreeType only, not through Qt's
# Windows font engines. Included by src/setup_window/CMakeLists.txt: zinth_glyph_fonts lists
# the fonts made.
find_program(ZINTH_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)
set(ZINTH_NOTO_CJK /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
    CACHE FILEPATH "Noto Sans CJK (fonts-noto-cjk), source of the toggle's glyphs")
set(ZINTH_NOTO_SANS /usr/share/fonts/truetype/noto/NotoSans-Regular.ttf
    CACHE FILEPATH "Noto Sans (fonts-noto-core), source of the toggle's smile")
set(ZINTH_NOTO_SYMBOLS2 /usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf
    CACHE FILEPATH "Noto Sans Symbols 2 (fonts-noto-core), source of the banner's coin")
# The face of the text these characters sit in, whose line metrics the glyph fonts take so
# that no row grows: Liberation Sans, Arial's metric twin (the same ascent, descent and gap).
set(ZINTH_TEXT_FONT /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
    CACHE FILEPATH "Liberation Sans (fonts-liberation), whose line metrics the glyph fonts take")
execute_process(COMMAND ${ZINTH_PYTHON3} -c "import fontTools.subset"
                RESULT_VARIABLE zinth_no_fonttools OUTPUT_QUIET ERROR_QUIET)
if(zinth_no_fonttools)
    message(FATAL_ERROR "${ZINTH_PYTHON3} cannot import fontTools: install python3-fonttools "
                        "(scripts/install-deps)")
endif()
foreach(source IN ITEMS ZINTH_NOTO_CJK ZINTH_NOTO_SANS ZINTH_NOTO_SYMBOLS2 ZINTH_TEXT_FONT)
    if(NOT EXISTS "${${source}}")
        message(FATAL_ERROR "No ${${source}}: install fonts-noto-cjk, fonts-noto-core and "
                            "fonts-liberation (scripts/install-deps), or set ${source}")
    endif()
endforeach()

file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(zinth_make_font ${CMAKE_CURRENT_LIST_DIR}/make-glyph-font)
set(zinth_glyph_fonts)
# NAME|SOURCE[#FACE]|FAMILY|CHARACTERS
foreach(entry IN ITEMS
        "glyphs-cjk.otf|${ZINTH_NOTO_CJK}#0|ZINTH Glyphs CJK|￣﹃★"
        "glyphs-sans.ttf|${ZINTH_NOTO_SANS}|ZINTH Glyphs Sans|‿"
        "glyphs-symbols.ttf|${ZINTH_NOTO_SYMBOLS2}|ZINTH Glyphs Symbols|🪙")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 source)
    list(GET fields 2 family)
    list(GET fields 3 characters)
    string(REGEX REPLACE "#[0-9]+$" "" source_file "${source}")
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fonts/${name}
        COMMAND ${ZINTH_PYTHON3} ${zinth_make_font} ${source} ${family} ${characters}
                ${ZINTH_TEXT_FONT} ${CMAKE_CURRENT_BINARY_DIR}/fonts/${name}
        DEPENDS ${zinth_make_font} ${source_file} ${ZINTH_TEXT_FONT}
        COMMENT "Cutting ${family} out of ${source_file}"
        VERBATIM)
    list(APPEND zinth_glyph_fonts ${CMAKE_CURRENT_BINARY_DIR}/fonts/${name})
endforeach()
