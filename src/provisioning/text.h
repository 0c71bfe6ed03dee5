#pragma once

// The text helpers of the core: UTF-8 read and checked, text from the network or the OS made
// safe to show, IPv4 addresses as text, and UTF-16 (Windows' own) to and from UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zinth {

// One character of UTF-8 text: its code point and its length in bytes. A byte that does not
// begin a valid, shortest-form sequence of a scalar value (no surrogates, at most U+10FFFF) is
// invalid, one byte long.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};
// The character that begins at `at` (which must be inside `text`).
Utf8Char utf8_char_at(std::string_view text, std::size_t at);
bool is_valid_utf8(std::string_view text);

// A character of Unicode category Cc, Cf, Zl or Zp: it reorders, hides or breaks the text
// around it rather than showing itself.
bool is_hidden_character(char32_t code);

// Text from outside (an interface's name, a reply's bytes) as it can be shown inside a line:
// valid UTF-8 as it is, but each byte of a hidden character (see is_hidden_character) or of
// invalid UTF-8 as \xNN, and a backslash as \\; with `quote`, a double quote as \".
std::string escaped_text(std::string_view bytes, bool quote = false);

// An interface's name as the record keeps it: escaped_text without quotes.
std::string printable_name(std::string_view name);
// The first bytes of a datagram as text to show: escaped_text with quotes of its first
// `max_bytes` bytes (a character cut there shows as its bytes), and "..." when it goes on.
std::string printable_excerpt(std::string_view bytes, std::size_t max_bytes = 32);

// "192.168.4.1" of an address in host byte order.
std::string dotted_quad(std::uint32_t address);

// UTF-16 to UTF-8 and back; an unpaired surrogate or invalid UTF-8 becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);
std::u16string utf16_from_utf8(std::string_view text);
#ifdef _WIN32
// Windows' wide strings are UTF-16.
std::string utf8_from_wide(std::wstring_view text);
std::wstring wide_from_utf8(std::string_view text);
#endif

}  // namespace zinth
