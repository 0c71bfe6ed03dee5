#pragma once

// The record of one send: each step the tool took to find the device and deliver to it, with
// its time from the start. It holds what the network and the device said, never a value the
// user typed, so that it can be shown and copied as it is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "provisioning/text.h"

namespace zinth {

enum class OutcomeKind;

// One IPv4 address of one of the computer's interfaces, as discovery saw it.
struct InterfaceStep {
    std::string name;           // the OS's own name: "wlan0" on Linux, "Wi-Fi" on Windows
    std::uint32_t address = 0;  // host byte order
    std::uint32_t netmask = 0;
    bool up = false;  // switched on and working (it has a carrier)
    bool loopback = false;
    bool default_route = false;  // the default route leaves by this interface
};

// One probe datagram, to a broadcast address or a single host.
struct ProbeStep {
    std::string destination;
    std::uint16_t port = 0;
    bool sent = false;
};

// A datagram that came back, and whether it was taken as the device's answer.
struct ReplyStep {
    std::string source;
    std::uint16_t source_port = 0;
    std::size_t size = 0;  // the bytes read, at most the receive size
    std::string excerpt;   // its first bytes, printable, for the reader to recognise it
    bool taken = false;
    std::string why_not;  // when not taken
};

// A reply from outside the device's network while the computer is on one: not read as an
// answer, so it neither ends the wait nor decides it.
struct ReplyLeftUnreadStep {
    std::string source;
    std::uint16_t source_port = 0;
    std::string network;  // the name of the interface whose network holds the source, if any
};

// The wait for a reply ended without one.
struct NoReplyStep {
    std::string reason;  // "no reply within 1000 ms", "the socket could not be opened", ...
};

// The HTTP probe of the fallback address, and the interface whose network holds it.
struct FallbackStep {
    std::string url;
    std::string via;          // the interface's name
    std::string via_address;  // its address and prefix, "192.168.4.2/24"
    bool completed = false;
    long status = 0;
    std::string failure;  // when not completed
};

// The fallback address was not probed.
struct FallbackSkippedStep {
    std::string address;
    std::string reason;  // "no link of this computer holds 192.168.4.1"
};

// The POST of the settings: where it went and what came of it, not what it carried.
struct PostStep {
    std::string url;
    bool completed = false;
    long status = 0;
    std::string failure;
};

// The send ended, with this outcome; the step's time is the send's total time.
struct DoneStep {
    OutcomeKind outcome;
    std::string device;  // the address the settings went to, when one was found
    bool stopped = false;  // a stop request ended it: `outcome` is then no answer of the device's
};

// Rounds of discovery that went as the one before them and were left out of the record.
struct RoundsLeftOutStep {
    std::size_t rounds = 0;
};

using StepDetail =
    std::variant<InterfaceStep, ProbeStep, ReplyStep, ReplyLeftUnreadStep, NoReplyStep, FallbackStep,
                 FallbackSkippedStep, PostStep, DoneStep, RoundsLeftOutStep>;

struct SendStep {
    std::chrono::milliseconds at{0};  // from the start of the send
    StepDetail detail;
};

struct SendRecord {
    std::vector<SendStep> steps;
};

// Told each step as it is recorded, on the thread that sends.
using SendObserver = std::function<void(const SendStep&)>;

// A long wait is a round of discovery a second for up to a day: the record keeps the first
// round whole and a later one only when its steps differ (times aside) from the round before
// it, at most this many later rounds; the rounds left out are counted in one step.
inline constexpr std::size_t kMaxKeptRounds = 20;

// Collects the steps of one send, stamping each with the time since the recorder was made,
// and tells the observer, if any, of each: at once, but for a later round of discovery, whose
// steps are told at its end once it is known to be kept.
class SendRecorder {
  public:
    explicit SendRecorder(SendObserver observer = {});

    void add(StepDetail detail);
    // Around each round of discovery. `keep` keeps the round whatever it holds (the one that
    // found the device).
    void begin_round();
    void end_round(bool keep);

    const SendRecord& record() const { return record_; }
    SendRecord take() { return std::move(record_); }

  private:
    void keep(SendStep step);
    void count_left_out(std::optional<std::chrono::milliseconds> at);

    std::chrono::steady_clock::time_point start_;
    SendObserver observer_;
    SendRecord record_;
    bool in_round_ = false;
    std::size_t rounds_ = 0;       // begun
    std::size_t kept_rounds_ = 0;  // after the first
    std::size_t left_out_ = 0;     // not yet counted in a step
    std::vector<SendStep> pending_;  // a later round's steps, until its end
    std::vector<std::string> previous_round_, this_round_;  // the steps' words
};

// Adds the step when there is a recorder; the parts of a send that may run without one call
// this.
inline void record_step(SendRecorder* recorder, StepDetail detail) {
    if (recorder != nullptr) {
        recorder->add(std::move(detail));
    }
}

// The text of the details: one plain sentence for the case that applies, a blank line, then
// the steps, one a line.
std::string record_text(const SendRecord& record);
// The one sentence alone; empty when the record is too short to say anything.
std::string record_summary(const SendRecord& record);
// One step as a line, with its time in front ("  1002 ms  probe to ..."), no line break.
std::string step_line(const SendStep& step);
// The step's words alone, without the time.
std::string step_text(const StepDetail& detail);

// "wlan0 192.168.4.2/24": an interface's name, address and prefix.
std::string network_text(const InterfaceStep& i);
// " on eth0's network": where a reply left unread came from, after its source.
std::string unread_where(const ReplyLeftUnreadStep& r);
// "192.168.4.2/24".
std::string address_with_prefix(std::uint32_t address, std::uint32_t netmask);
// printable_excerpt and printable_name are in provisioning/text.h.

}  // namespace zinth
