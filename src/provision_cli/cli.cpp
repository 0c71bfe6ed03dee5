#include "provision_cli/cli.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "provisioning/discovery.h"
#include "provisioning/send.h"

namespace zinth::cli {

namespace {

constexpr const char* kUsageText =
    "Usage: zinth-provision --ssid SSID --wallet WALLET --server URL [--password-stdin]\n"
    "                       [--json] [--wait SECONDS]\n"
    "Gives a ZINTH device on this computer's network its Wi-Fi network, wallet and server,\n"
    "as ZINTH Device Setup does.\n"
    "\n"
    "  --ssid SSID         the Wi-Fi network the device is to join\n"
    "  --wallet WALLET     the wallet ID\n"
    "  --server URL        the server URL\n"
    "  --password-stdin    read the network's password as one line of standard input;\n"
    "                      without it, the password is asked for on the terminal\n"
    "  --json              print one JSON object: outcome, title, message, address\n"
    "  --wait SECONDS      look for a device until one answers or SECONDS have passed\n"
    "                      (at most 86400), so that a script can wait while the computer\n"
    "                      joins the next device's network\n"
    "  --help, --version\n"
    "\n"
    "The password is never taken as an argument: other users can read a process's arguments.\n"
    "Exit status: 0 delivered, 2 device not found, 3 refused by the device, 4 connection\n"
    "failed, 64 a usage error or an empty value.\n";

constexpr const char* kVersion = "zinth-provision 0.1.0\n";

const char* kind_name(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::missing_fields:
            return "missing_fields";
        case OutcomeKind::device_not_found:
            return "device_not_found";
        case OutcomeKind::delivered:
            return "delivered";
        case OutcomeKind::device_refused:
            return "device_refused";
        case OutcomeKind::connection_failed:
            return "connection_failed";
    }
    return "connection_failed";
}

int status_of(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::delivered:
            return kDelivered;
        case OutcomeKind::device_not_found:
            return kNotFound;
        case OutcomeKind::device_refused:
            return kRefused;
        case OutcomeKind::missing_fields:
            return kUsage;
        case OutcomeKind::connection_failed:
            return kConnectionFailed;
    }
    return kConnectionFailed;
}

struct Options {
    std::optional<std::string> ssid, wallet, server;
    bool password_stdin = false;
    bool json = false;
    double wait_seconds = 0;
};

// Looks for the device: one discovery, or rounds of it until one answers or `wait` is up.
DeviceAddress find(const DeviceEndpoints& endpoints, double wait, const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(wait);
    for (;;) {
        if (auto address = discover_device(endpoints, stop)) {
            return address;
        }
        if (stop.stop_requested() || Clock::now() >= deadline) {
            return std::nullopt;
        }
        // The next round at once; a pause only when discovery came back early (no network).
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[byte >> 4U];
                    out += kHex[byte & 15U];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

int run(const std::vector<std::string>& args, const Io& io, const DeviceEndpoints& endpoints,
        std::stop_token stop) {
    Options o;
    const auto usage = [&](const std::string& why) {
        io.err("zinth-provision: " + why + "\nTry 'zinth-provision --help'.\n");
        return kUsage;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            io.out(kUsageText);
            return 0;
        }
        if (a == "--version") {
            io.out(kVersion);
            return 0;
        }
        if (a == "--password-stdin") {
            o.password_stdin = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--ssid" || a == "--wallet" || a == "--server" || a == "--wait") {
            auto v = value();
            if (!v) {
                return usage(a + " needs a value");
            }
            if (a == "--ssid") {
                o.ssid = *v;
            } else if (a == "--wallet") {
                o.wallet = *v;
            } else if (a == "--server") {
                o.server = *v;
            } else {
                double seconds = -1;
                const auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), seconds);
                if (error != std::errc{} || end != v->data() + v->size() || seconds < 0 ||
                    seconds > 86400) {
                    return usage("--wait takes a number of seconds from 0 to 86400, not '" + *v + "'");
                }
                o.wait_seconds = seconds;
            }
        } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
            return usage("the password is not taken as an argument: use --password-stdin");
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }
    if (!o.ssid || !o.wallet || !o.server) {
        return usage("--ssid, --wallet and --server are all needed");
    }
    std::optional<std::string> password =
        o.password_stdin ? io.read_line() : io.read_secret("Password for " + *o.ssid + ": ");
    if (!password) {
        return usage(o.password_stdin ? "no password on standard input"
                                       : "no terminal to ask for the password: use --password-stdin");
    }
    const DeviceSettings settings{*o.ssid, *password, *o.wallet, *o.server};

    SendOutcome outcome = missing_fields_outcome();
    DeviceAddress address;
    if (auto missing = check_filled(settings)) {
        outcome = *missing;
    } else {
        address = find(endpoints, o.wait_seconds, stop);
        if (stop.stop_requested()) {
            io.err("zinth-provision: interrupted; nothing was sent\n");
            return 130;
        }
        outcome = address ? deliver_to(*address, settings, endpoints, stop) : device_not_found_outcome();
    }
    if (o.json) {
        std::string line = "{\"outcome\": " + json_string(kind_name(outcome.kind)) +
                           ", \"title\": " + json_string(outcome.title) +
                           ", \"message\": " + json_string(outcome.message);
        if (address) {
            line += ", \"address\": " + json_string(*address);
        }
        io.out(line + "}\n");
    } else {
        (outcome.kind == OutcomeKind::delivered ? io.out : io.err)(outcome.title + "\n" + outcome.message + "\n");
    }
    return status_of(outcome.kind);
}

}  // namespace zinth::cli
