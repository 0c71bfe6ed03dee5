/*
 * Collects the steps of a send with their times, passes each kept step to the observer, and turns
 * steps into text. Steps added outside a round are kept at once, and so are those of the first
 * round. Later rounds are held back between `begin_round` and `end_round`, which compares their
 * text with that of the round before and either keeps them or only counts them. That count is
 * written out as a step of its own before the next step that is kept.
 */
#include "provisioning/send_record.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "provisioning/send_outcome.h"
#include "provisioning/text.h"

namespace zinth {

namespace {

// Joins several lambdas into one visitor. The using declaration brings all their call operators
// into one overload set, so the type of the step picks the lambda, and a step type that none
// accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string outcome_words(OutcomeKind kind) {
    std::string words{outcome_name(kind)};
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

// What an HTTP exchange came to: "200", or "failed: ..." with the client's words.
std::string exchange_result(bool completed, long status, const std::string& failure) {
    return completed ? "answered " + std::to_string(status) : "failed: " + failure;
}

}  // namespace

std::string network_text(const InterfaceStep& i) {
    return i.name + ' ' + address_with_prefix(i.address, i.netmask);
}

// Where a reply left unread came from, after its source: " on eth0's network".
std::string unread_where(const ReplyLeftUnreadStep& r) {
    return r.network.empty() ? std::string{", beyond this computer's networks"}
                             : " on " + r.network + "'s network";
}

SendRecorder::SendRecorder(SendObserver observer)
    : start_(std::chrono::steady_clock::now()), observer_(std::move(observer)) {}

void SendRecorder::add(StepDetail detail) {
    // Stamped on arrival, so a step held back until the end of its round still shows when it
    // happened.
    SendStep step{std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_),
                  std::move(detail)};
    if (!in_round_) {
        // Writes out any pending count first, so that it stands before this step, for instance
        // ahead of the closing DoneStep.
        count_left_out(step.at);
        keep(std::move(step));
        return;
    }
    // Text without the time, so rounds that went alike compare equal although they ran at
    // different moments. It must be taken before the step is moved away below.
    this_round_.push_back(step_text(step.detail));
    // The first round has nothing to be compared with, so its steps reach the observer as they
    // happen.
    if (rounds_ == 1) {
        keep(std::move(step));
    } else {
        pending_.push_back(std::move(step));
    }
}

void SendRecorder::begin_round() {
    in_round_ = true;
    ++rounds_;
    this_round_.clear();
    pending_.clear();
}

void SendRecorder::end_round(bool keep_anyway) {
    in_round_ = false;
    // Compared with the round immediately before, whether that one was kept or left out. For
    // rounds A, A, A, B the second and third are counted, and B is kept after a step that says 2
    // were left out.
    const bool same = this_round_ == previous_round_;
    previous_round_ = std::move(this_round_);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    this_round_.clear();
    // Its steps were kept as they came, and it does not count towards `kMaxKeptRounds`.
    if (rounds_ == 1) {
        return;
    }
    // `find_device` sets `keep_anyway` for the round that found the device, so that round is
    // recorded even past the limit.
    if (!keep_anyway && (same || kept_rounds_ >= kMaxKeptRounds)) {
        ++left_out_;
        pending_.clear();
        return;
    }
    // Counted before the kept round's steps, and stamped as its first.
    count_left_out(pending_.empty() ? std::nullopt : std::optional{pending_.front().at});
    ++kept_rounds_;
    for (SendStep& step : pending_) {
        keep(std::move(step));
    }
    pending_.clear();
}

// Each step enters the record here, so the observer sees the same steps in the same order.
void SendRecorder::keep(SendStep step) {
    record_.steps.push_back(std::move(step));
    if (observer_) {
        observer_(record_.steps.back());
    }
}

void SendRecorder::count_left_out(std::optional<std::chrono::milliseconds> at) {
    if (left_out_ == 0) {
        return;
    }
    if (!at) {
        at = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
    }
    // Calls `keep` and not `add`: outside a round `add` comes back to this function while
    // `left_out_` is still set, and the two would call each other without end.
    keep({*at, RoundsLeftOutStep{left_out_}});
    left_out_ = 0;
}

std::string address_with_prefix(std::uint32_t address, std::uint32_t netmask) {
    return dotted_quad(address) + '/' + std::to_string(std::popcount(netmask));
}

// Leaves the time out because `add` uses this text to compare rounds; a detail that varies from
// round to round would make each one look new. std::visit needs the same return type from each
// lambda, here std::string.
std::string step_text(const StepDetail& detail) {
    return std::visit(
        Overloaded{
            [](const InterfaceStep& i) {
                std::string text = "network " + network_text(i) + (i.up ? ", up" : ", down");
                if (i.loopback) {
                    text += ", loopback";
                }
                if (i.default_route) {
                    text += ", default route";
                }
                return text;
            },
            [](const ProbeStep& p) {
                return "probe to " + p.destination + ':' + std::to_string(p.port) +
                       (p.sent ? "" : ", could not be sent");
            },
            [](const ReplyStep& r) {
                return "reply from " + r.source + ':' + std::to_string(r.source_port) + ", " +
                       std::to_string(r.size) + " bytes \"" + r.excerpt +
                       "\": " + (r.taken ? std::string{"taken"} : "not taken, " + r.why_not);
            },
            [](const ReplyLeftUnreadStep& r) {
                return "reply from " + r.source + unread_where(r) + ": not the device's network";
            },
            [](const NoReplyStep& n) { return n.reason; },
            [](const FallbackStep& f) {
                return "fallback GET " + f.url + " (on " + f.via +
                       "'s network): " + exchange_result(f.completed, f.status, f.failure);
            },
            [](const FallbackSkippedStep& s) {
                return "fallback " + s.address + " not tried: " + s.reason;
            },
            [](const PostStep& p) {
                return "POST " + p.url + ": " + exchange_result(p.completed, p.status, p.failure);
            },
            [](const DoneStep& d) {
                return "done: " + (d.stopped ? std::string{"interrupted"} : outcome_words(d.outcome)) +
                       (d.device.empty() ? "" : ", device " + d.device);
            },
            [](const RoundsLeftOutStep& r) {
                return std::to_string(r.rounds) +
                       (r.rounds == 1 ? " more round" : " more rounds") +
                       " of discovery went as the one before, left out";
            },
        },
        detail);
}

std::string step_line(const SendStep& step) {
    char time[32];
    // Pads to six places so the lines align: 250 becomes "   250 ms  ". The longest long long
    // takes 20 characters, which with the 5 after it and the terminator fits in 32.
    std::snprintf(time, sizeof time, "%6lld ms  ", static_cast<long long>(step.at.count()));
    return time + step_text(step.detail);
}

}  // namespace zinth
