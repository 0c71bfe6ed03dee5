// What a device, or anything pretending to be one, can send: an HTTP head, a discovery reply
// from some address, and the names of the computer's links. The input is split at NUL bytes
// into those parts. Invariants: the status-line rule holds, the reply rule holds, and no text
// of the record holds a typed value or an unescaped character of Cc, Cf, Zl or Zp.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "provision_cli/report.h"
#include "provisioning/http_client.h"
#include "provisioning/network_interfaces.h"
#include "provisioning/send_outcome.h"
#include "provisioning/send_record.h"
#include "provisioning/text.h"

namespace {

using namespace zinth;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The typed values of the send: each holds a line separator, so that if one ever reached a
// text unescaped, the check of hidden characters would see it too.
const std::string kTyped[] = {"ssid\xe2\x80\xa8typed", "pass\xe2\x80\xa8word-typed",
                              "wallet\xe2\x80\xa8typed", "server\xe2\x80\xa8typed"};

// A check beside the table that the program escapes by: characters of those categories known
// to have been shown raw somewhere, so that a table that lost them is caught too.
bool known_hidden(char32_t c) {
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c || c == 0x180e ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f) || c == 0xfeff ||
           (c >= 0xfff9 && c <= 0xfffb) || c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f);
}

// A text that may be shown: valid UTF-8 with no hidden character and no typed value.
void require_shown_safely(const std::string& text) {
    require(is_valid_utf8(text), "a text is valid UTF-8");
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        require(!is_hidden_character(c.code) && !known_hidden(c.code),
                "no unescaped Cc, Cf, Zl or Zp character");
        at += c.length;
    }
    for (const std::string& typed : kTyped) {
        require(text.find(typed) == std::string::npos, "no typed value");
    }
}

// Undoes escaped_text: the escaping loses nothing.
std::string unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes += text[at];
            continue;
        }
        require(at + 1 < text.size(), "an escape is complete");
        if (text[at + 1] == 'x') {
            require(at + 3 < text.size(), "a \\x escape has two digits");
            bytes += static_cast<char>(std::stoi(std::string{text.substr(at + 2, 2)}, nullptr, 16));
            at += 3;
        } else {
            bytes += text[at + 1];
            at += 1;
        }
    }
    return bytes;
}

void check_escaping(std::string_view bytes) {
    const std::string name = printable_name(bytes);
    require_shown_safely(name);
    require(unescaped(name) == bytes, "a name's escaping can be undone");
    const std::string quoted = escaped_text(bytes, true);
    require_shown_safely(quoted);
    require(unescaped(quoted) == bytes, "a quoted text's escaping can be undone");
    for (std::size_t at = 0; at < quoted.size(); ++at) {
        require(quoted[at] != '"' || (at > 0 && quoted[at - 1] == '\\'), "every quote escaped");
    }
    require_shown_safely(printable_excerpt(bytes));
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The head, line by line: whatever the reader decides, it decides on a line of the exact form,
// which is the first of its answer.
void check_status_lines(std::string_view head) {
    StatusLineReader reader;
    bool at_first_line = true;  // of an answer, by this check's own count
    bool in_interim = false;
    while (!head.empty()) {
        const auto end = head.find('\n');
        if (end == std::string_view::npos) {
            break;  // only whole lines are read
        }
        const std::string_view line = head.substr(0, end + 1);
        head.remove_prefix(end + 1);
        const auto verdict = reader.read(line);
        std::string_view bare = line.substr(0, line.size() - 1);
        if (!bare.empty() && bare.back() == '\r') {
            bare.remove_suffix(1);
        }
        const bool exact = bare.size() >= 12 && bare.substr(0, 7) == "HTTP/1." && digit(bare[7]) &&
                           bare[8] == ' ' && digit(bare[9]) && digit(bare[10]) && digit(bare[11]) &&
                           (bare.size() == 12 || bare[12] == ' ');
        if (verdict == StatusLineReader::Verdict::final) {
            require(at_first_line && exact, "only an exact first line of an answer decides");
            require(reader.status() >= 200 && reader.status() <= 999, "a final code is 2xx..9xx");
            require(std::to_string(reader.status()) == bare.substr(9, 3), "the code is the line's");
            return;
        }
        if (verdict == StatusLineReader::Verdict::no_status_line) {
            require(at_first_line, "only a first line can fail to be a status line");
            return;
        }
        if (at_first_line) {
            require(exact && bare[9] == '1', "read on after a first line only for a 1xx");
            at_first_line = false;
            in_interim = true;
        } else {
            require(in_interim, "read on inside an interim answer");
            at_first_line = bare.empty();
        }
    }
}

// The reply rule, and the steps it makes, as text.
void check_reply(const std::vector<std::string_view>& parts) {
    std::vector<NetworkInterface> interfaces;
    // Each part after the first three is a link: 4 address bytes, a prefix, flags, its name.
    for (std::size_t n = 3; n < parts.size() && interfaces.size() < 8; ++n) {
        const std::string_view p = parts[n];
        if (p.size() < 6) {
            continue;
        }
        NetworkInterface i;
        i.address = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24U |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16U |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8U |
                    static_cast<unsigned char>(p[3]);
        const unsigned prefix = static_cast<unsigned char>(p[4]) % 33U;
        i.netmask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        const auto flags = static_cast<unsigned char>(p[5]);
        i.up = (flags & 1U) != 0;
        i.running = (flags & 2U) != 0;
        i.loopback = (flags & 4U) != 0;
        i.broadcast = (flags & 8U) != 0;
        i.point_to_point = (flags & 16U) != 0;
        i.name = std::string{p.substr(6)};
        interfaces.push_back(std::move(i));
    }
    const std::string source{parts.size() > 1 ? parts[1] : std::string_view{}};
    const std::string_view payload = parts.size() > 2 ? parts[2] : std::string_view{};
    const std::uint32_t device = 0xc0a80401U;  // 192.168.4.1
    const ReplySource judged = judge_reply_source(interfaces, "192.168.4.1", source);
    bool any_device_network = false;
    int device_bits = -1;  // the narrowest device's network that holds the source
    int other_bits = -1;   // the narrowest other link's network that holds it
    const auto from = ipv4_from_text(source);
    for (const NetworkInterface& i : interfaces) {
        const bool holds = from && ((*from ^ i.address) & i.netmask) == 0;
        const int bits = std::popcount(i.netmask);
        if (is_device_network(i, device)) {
            any_device_network = true;
            device_bits = holds ? std::max(device_bits, bits) : device_bits;
        } else if (holds) {
            other_bits = std::max(other_bits, bits);
        }
    }
    require(judged.counts == (!any_device_network || (device_bits >= 0 && device_bits > other_bits)),
            "a reply counts only from a device's network, when the computer is on one, and not "
            "from another link's network inside it");
    require_shown_safely(judged.network);

    SendRecord record;
    for (const NetworkInterface& i : interfaces) {
        record.steps.push_back({{}, InterfaceStep{printable_name(i.name), i.address, i.netmask,
                                                  i.up, i.loopback, false}});
    }
    if (judged.counts) {
        record.steps.push_back({{}, ReplyStep{source, 41234, payload.size(),
                                              printable_excerpt(payload), false, "not the token"}});
    } else {
        record.steps.push_back({{}, ReplyLeftUnreadStep{source, 41234, judged.network}});
    }
    record.steps.push_back({{}, FallbackSkippedStep{"192.168.4.1",
                                                    off_link_reason(interfaces, "192.168.4.1")}});
    record.steps.push_back({{}, DoneStep{OutcomeKind::device_not_found, {}}});
    for (const SendStep& step : record.steps) {
        // The source is the OS's dotted text in the program; here it may be anything, so it
        // is left out of the check.
        if (ipv4_from_text(source) || (!std::holds_alternative<ReplyStep>(step.detail) &&
                                       !std::holds_alternative<ReplyLeftUnreadStep>(step.detail))) {
            require_shown_safely(step_text(step.detail));
            require_shown_safely(zinth::cli::steps_json_text(SendRecord{{step}}));
        }
    }
    if (ipv4_from_text(source)) {
        require_shown_safely(record_summary(record));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    check_escaping(input);
    check_status_lines(parts[0]);
    check_reply(parts);
    return 0;
}
