/*
 * Decodes UTF-8 one character at a time and builds the checking, escaping and UTF-16 conversion on
 * that single decoder. Callers walk a string by adding the returned length, which is at least 1
 * even for a bad byte, so the loops end on any input. Escaping keeps bad bytes visible as hex,
 * while conversion replaces them with U+FFFD. The functions share no mutable state.
 */
#include "provisioning/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace zinth {

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Must stay sorted by first and free of overlaps, because is_hidden_character does a binary search
// on it.
constexpr CodeRange kHidden[] = {
#include "provisioning/unicode_hidden.inc"
};

void escape_bytes(std::string& text, std::string_view bytes) {
    for (const char c : bytes) {
        char escaped[8];
        // The cast stops a negative char from being sign-extended into more than two hex digits;
        // the four characters and the terminator fit in the buffer.
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        text += escaped;
    }
}

// Expects a scalar value and does not check for surrogates; the caller replaces those first. For
// example, U+20AC takes the three-byte branch and gives e2 82 ac.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6U));
        out += static_cast<char>(0x80 | (code & 0x3fU));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12U));
        out += static_cast<char>(0x80 | ((code >> 6U) & 0x3fU));
        out += static_cast<char>(0x80 | (code & 0x3fU));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18U));
        out += static_cast<char>(0x80 | ((code >> 12U) & 0x3fU));
        out += static_cast<char>(0x80 | ((code >> 6U) & 0x3fU));
        out += static_cast<char>(0x80 | (code & 0x3fU));
    }
}

constexpr char32_t kReplacement = 0xfffd;

}  // namespace

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The length and the smallest code point of a sequence with this lead byte.
    std::size_t length = 0;
    char32_t least = 0;
    char32_t code = 0;
    // Continuation bytes, c0, c1 and f5 upwards match no branch, so length stays 0 and the byte is
    // invalid.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, least = 0x80, code = lead & 0x1fU;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, least = 0x800, code = lead & 0x0fU;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, least = 0x10000, code = lead & 0x07U;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t n = 1; valid && n < length; ++n) {
        const auto next = static_cast<unsigned char>(text[at + n]);
        valid = (next & 0xc0U) == 0x80U;
        code = (code << 6U) | (next & 0x3fU);
    }
    // The lead byte alone can't rule out everything: e0 80 80 decodes to 0, below the least of
    // 0x800, and f4 90 80 80 decodes to 0x110000.
    valid = valid && code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    if (!valid) {
        return {lead, 1, false};
    }
    return {code, length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        if (!c.valid) {
            return false;
        }
        at += c.length;
    }
    return true;
}

bool is_hidden_character(char32_t code) {
    // Finds the first range that starts after the code, so only the one before it can hold the
    // code; at the beginning there is none.
    const auto* range = std::upper_bound(std::begin(kHidden), std::end(kHidden), code,
                                         [](char32_t c, const CodeRange& r) { return c < r.first; });
    return range != std::begin(kHidden) && code <= std::prev(range)->last;
}

std::string escaped_text(std::string_view bytes, bool quote) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Char c = utf8_char_at(bytes, at);
        const std::string_view these = bytes.substr(at, c.length);
        // Doubling backslashes keeps a literal \x41 in the input distinct from an escaped byte.
        if (c.valid && c.code == '\\') {
            text += "\\\\";
        } else if (c.valid && quote && c.code == '"') {
            text += "\\\"";
        } else if (!c.valid || is_hidden_character(c.code)) {
            escape_bytes(text, these);
        } else {
            text += these;
        }
        at += c.length;
    }
    return text;
}

std::string printable_name(std::string_view name) {
    return escaped_text(name);
}

std::string printable_excerpt(std::string_view bytes, std::size_t max_bytes) {
    std::string text = escaped_text(bytes.substr(0, max_bytes), true);
    // Compares input bytes, not escaped length: 32 bytes can grow to 128 characters before the
    // dots.
    if (bytes.size() > max_bytes) {
        text += "...";
    }
    return text;
}

std::string dotted_quad(std::uint32_t address) {
    return std::to_string(address >> 24U) + '.' + std::to_string((address >> 16U) & 0xffU) + '.' +
           std::to_string((address >> 8U) & 0xffU) + '.' + std::to_string(address & 0xffU);
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char32_t code = text[at];
        if (code >= 0xd800 && code <= 0xdbff && at + 1 < text.size() && text[at + 1] >= 0xdc00 &&
            text[at + 1] <= 0xdfff) {
            // The pair d83d de00 gives 0x10000 + 0xf400 + 0x200 = U+1F600; the extra increment
            // skips the low half.
            code = 0x10000 + ((code - 0xd800) << 10U) + (text[at + 1] - 0xdc00U);
            ++at;
        } else if (code >= 0xd800 && code <= 0xdfff) {
            code = kReplacement;
        }
        append_utf8(out, code);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        // Each invalid byte becomes its own U+FFFD, so a truncated sequence can yield several.
        const char32_t code = c.valid ? c.code : kReplacement;
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10U));
            out += static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ffU));
        } else {
            out += static_cast<char16_t>(code);
        }
        at += c.length;
    }
    return out;
}

#ifdef _WIN32
std::string utf8_from_wide(std::wstring_view text) {
    return utf8_from_utf16(std::u16string{text.begin(), text.end()});
}

std::wstring wide_from_utf8(std::string_view text) {
    const std::u16string utf16 = utf16_from_utf8(text);
    return std::wstring{utf16.begin(), utf16.end()};
}
#endif

}  // namespace zinth
