/*
 * Turns text into a form body byte by byte, the pair version encoding each key and value through
 * the single-string one.
 */
#include "provisioning/form_encoding.h"

namespace zinth {

namespace {

bool is_kept(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

}  // namespace

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The worst case, every byte as %XX, so appending never reallocates.
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and index outside
        // kHex; as unsigned it gives %C3.
        const auto byte = static_cast<unsigned char>(c);
        if (is_kept(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4U];
            encoded += kHex[byte & 0x0FU];
        }
    }
    return encoded;
}

std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    std::string body;
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (!first) {
            body += '&';
        }
        first = false;
        body += form_encode(key);
        body += '=';
        body += form_encode(value);
    }
    return body;
}

}  // namespace zinth
