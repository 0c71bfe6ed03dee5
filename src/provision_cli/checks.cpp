#include "provision_cli/checks.h"

#include <charconv>
#include <utility>

#include "provision_cli/cli.h"

namespace zinth::cli {

namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 when it cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::optional<std::string> value_fault(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        if (length == 0 || i + length > text.size()) {
            return "is not valid UTF-8";
        }
        char32_t code = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return "is not valid UTF-8";
            }
            code = (code << 6U) | (next & 0x3FU);
        }
        // Overlong forms, UTF-16 surrogates and code points past Unicode's end.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return "is not valid UTF-8";
        }
        if (code == 0) {
            return "holds a NUL byte";
        }
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            return "holds a control character";
        }
        i += length;
    }
    return std::nullopt;
}

std::string check_values(const Options& o, Values& values) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"--ssid", &o.ssid}, {"--wallet", &o.wallet}, {"--server", &o.server}};
    for (const auto& [name, value] : texts) {
        if (value->empty()) {
            return std::string{name} + " needs a value";
        }
        if (auto fault = value_fault(*value)) {
            return std::string{name} + " " + *fault;
        }
    }
    // The table's checks have passed: these read whole.
    if (o.wait_given) {
        double seconds = 0;
        const auto [end, error] =
            std::from_chars(o.wait_text.data(), o.wait_text.data() + o.wait_text.size(), seconds);
        if (o.wait_text.empty() || error != std::errc{}) {
            return kWaitNeeds;
        }
        values.wait =
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    }
    if (o.count_given) {
        const auto [end, error] = std::from_chars(
            o.count_text.data(), o.count_text.data() + o.count_text.size(), values.count);
        if (o.count_text.empty() || error != std::errc{}) {
            return kCountNeeds;
        }
        if (!o.wait_given) {
            return "--count needs --wait, the time to look for each device";
        }
    }
    return {};
}

}  // namespace zinth::cli
