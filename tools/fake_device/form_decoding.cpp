/*
 * Splits a form body at each "&", then each piece at its first "=", and unescapes both halves
 * separately. Splitting comes first so that an escaped %26 or %3D stays data. One bad escape
 * rejects the whole body.
 */
#include "fake_device/form_decoding.h"

#include <algorithm>

namespace zinth::fake {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%41" passes with i = 0 (2 < 3) and gives "A",
            // while "%4" fails.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> form_decode(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (body.empty()) {
        return pairs;
    }
    std::size_t start = 0;
    // At start == size one more, empty piece is read, so "a=1&" gives ("a", "1") and ("", "").
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        // Without "=", `equals` is npos and the key takes the whole piece, with an empty value.
        auto key = unescape(pair.substr(0, equals));
        auto value = unescape(equals == std::string_view::npos ? std::string_view{}
                                                               : pair.substr(equals + 1));
        if (!key || !value) {
            return std::nullopt;
        }
        pairs.emplace_back(std::move(*key), std::move(*value));
        start = end + 1;
    }
    return pairs;
}

}  // namespace zinth::fake
