#pragma once

// One line of input, read byte by byte, with its bound: the same on every platform.

#include <cstddef>
#include <string>

#include "provision_cli/terminal.h"

namespace zinth::cli {

// At most `limit` bytes before the line's ending ("\n", or "\r\n"). `next(c)` gives one byte:
// ReadEnd::line with the byte in `c`, ReadEnd::end_of_input at the end, or any other ReadEnd,
// which ends the read with it.
template <typename Next>
ReadResult read_bounded_line(std::size_t limit, Next&& next) {
    ReadResult result{ReadEnd::line, {}};
    bool any = false;
    for (;;) {
        char c = 0;
        const ReadEnd got = next(c);
        if (got == ReadEnd::end_of_input) {
            if (!any) {
                return {ReadEnd::end_of_input, {}};
            }
            break;
        }
        if (got != ReadEnd::line) {
            return {got, {}};
        }
        any = true;
        if (c == '\n') {
            break;
        }
        result.text += c;
        // One byte of allowance for the '\r' of a Windows line ending.
        if (result.text.size() > limit + 1 || (result.text.size() == limit + 1 && c != '\r')) {
            return {ReadEnd::too_long, {}};
        }
    }
    if (!result.text.empty() && result.text.back() == '\r') {
        result.text.pop_back();
    }
    if (result.text.size() > limit) {
        return {ReadEnd::too_long, {}};
    }
    return result;
}

}  // namespace zinth::cli
