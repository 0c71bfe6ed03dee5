// The run: options, the password, then find, deliver, and with --count wait for each device
// set up to go before the next is looked for.
#include <algorithm>

#include "provision_cli/checks.h"
#include "provision_cli/cli.h"
#include "provision_cli/options.h"
#include "provision_cli/report.h"
#include "provisioning/send.h"

namespace zinth::cli {

namespace {

constexpr const char* kVersion = "zinth-provision 0.1.0\n";

// The password, or the usage error that ends the run (empty `error` and no `text`: Ctrl+C).
struct Password {
    // Set only when a whole line was read, no stop was requested and value_fault found nothing
    // wrong.
    std::optional<std::string> text;
    std::string error;
};

Password read_password(const Io& io, const Options& o, const std::stop_token& stop) {
    // Both sources keep the same byte limit and end in the same switch; only read_secret gets a
    // prompt.
    const ReadResult line =
        o.password_stdin ? io.read_line(kMaxPasswordBytes)
                         : io.read_secret("Password for " + o.ssid + ": ", kMaxPasswordBytes);
    switch (line.end) {
        case ReadEnd::line:
            break;
        case ReadEnd::interrupted:
            return {};
        case ReadEnd::end_of_input:
            return {std::nullopt, o.password_stdin ? "no password on standard input"
                                                   : "no password was typed (end of input)"};
        case ReadEnd::too_long:
            return {std::nullopt,
                    "the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes"};
        case ReadEnd::no_terminal:
            return {std::nullopt, "no terminal to ask for the password: use --password-stdin"};
        case ReadEnd::failed:
            return {std::nullopt, o.password_stdin
                                      ? "standard input could not be read"
                                      : "the password could not be read from the terminal"};
    }
    if (stop.stop_requested()) {  // Ctrl+C just as Enter was pressed
        return {};
    }
    if (auto fault = value_fault(line.text)) {
        return {std::nullopt, "the password " + *fault};
    }
    return {line.text, {}};
}

}  // namespace

int run(const std::vector<std::string>& args, const Io& io, const DeviceEndpoints& endpoints,
        std::stop_token stop) {
    const ParsedOptions parsed = parse_options(args);
    const Options& o = parsed.options;
    Values values;
    // check_values fills `values` as it checks, so it must run before Report takes values.count.
    // It is skipped for --help and --version, which then answer without the other options being
    // judged. A parse error is kept, and wins over both.
    const std::string error =
        parsed.error.empty() && !o.help && !o.version ? check_values(o, values) : parsed.error;
    Report report{io, parsed.json, values.count};
    if (!error.empty()) {
        return report.usage_error(error);
    }
    if (o.help) {
        io.out(help_text());
        return 0;
    }
    if (o.version) {
        io.out(kVersion);
        return 0;
    }

    // Asked for once, after the options have passed and before the loop: the same password goes to
    // every device.
    const Password password = read_password(io, o, stop);
    if (!password.text) {
        if (!password.error.empty()) {
            return report.usage_error(password.error);
        }
        report.interrupted(1, false);
        return io.interrupt_status();
    }
    const DeviceSettings settings{o.ssid, *password.text, o.wallet, o.server};

    // A count of 0 still means one device. A count of 3 gives up to three sends with two waits
    // between them.
    const int devices = std::max(values.count, 1);
    for (int device = 1; device <= devices; ++device) {
        SendObserver observer;
        if (o.verbose) {
            observer = [&report, device](const SendStep& taken) { report.step(device, taken); };
        }
        const SendReport sent = send_settings(settings, endpoints, {values.wait}, stop, observer);
        // Checked before the outcome, so that a send cut short by a stop is reported as an
        // interruption and not as a failed delivery.
        if (sent.stopped) {
            report.interrupted(device, sent.posted, sent.address, &sent.outcome.record);
            return io.interrupt_status();
        }
        report.outcome(device, sent);
        // The first device that is not delivered ends the run with its own status; the remaining
        // ones are not tried.
        if (sent.outcome.kind != OutcomeKind::delivered) {
            return status_of(sent.outcome.kind);
        }
        // Nothing is looked for after the last device, so its going is not waited for.
        if (device == devices) {
            break;
        }
        // The device just set up still answers for a moment: the next one is looked for only
        // once it has gone.
        switch (wait_until_gone(endpoints, values.wait, stop)) {
            case Departure::gone:
                break;
            case Departure::stopped:
                // The current device is already delivered, so the stop counts against the next:
                // after device 1 of 3 it is reported for device 2, with nothing posted.
                report.interrupted(device + 1, false);
                return io.interrupt_status();
            case Departure::still_answering:
                report.still_answering(device, sent.address.value_or(std::string{}), values.wait);
                return kStillAnswering;
        }
    }
    // Reached only when every device of the count was delivered.
    return kDelivered;
}

}  // namespace zinth::cli
