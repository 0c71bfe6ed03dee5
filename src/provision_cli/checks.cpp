/*
 * Decides whether parsed options can be used, and turns the two numeric ones from text into
 * numbers. check_values() passes each text option through value_fault() and returns the sentence
 * for the first that fails, then converts the wait and the count into `values`. It relies on the
 * option table to have refused numbers with trailing characters or out of range.
 */
#include "provision_cli/checks.h"

#include <charconv>
#include <utility>

#include "provision_cli/cli.h"
#include "provisioning/text.h"

namespace zinth::cli {

std::optional<std::string> value_fault(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        if (!c.valid) {
            return "is not valid UTF-8";
        }
        if (c.code == 0) {
            return "holds a NUL byte";
        }
        // Tested on the decoded code, not on bytes: the two bytes C2 85 are one character, 0x85,
        // and fall in the second range.
        if (c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) {
            return "holds a control character";
        }
        i += c.length;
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
        // Rounds up, because a wait of 0 stands for a single discovery: 0.0004 s becomes 1 ms, not
        // 0.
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
