#include "provisioning/send_record.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "provisioning/send_outcome.h"
#include "provisioning/text.h"

namespace zinth {

namespace {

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

std::string network_text(const InterfaceStep& i) {
    return i.name + ' ' + address_with_prefix(i.address, i.netmask);
}

// "A", "A and B", "A, B and C".
std::string listing(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n > 0) {
            text += n + 1 == items.size() ? " and " : ", ";
        }
        text += items[n];
    }
    return text;
}

template <class Step>
const Step* first_step(const SendRecord& record, bool (*wanted)(const Step&) = nullptr) {
    for (const SendStep& step : record.steps) {
        if (const auto* found = std::get_if<Step>(&step.detail)) {
            if (wanted == nullptr || wanted(*found)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The interfaces that lead somewhere: up and not the loopback.
std::vector<InterfaceStep> networks(const SendRecord& record) {
    std::vector<InterfaceStep> found;
    for (const SendStep& step : record.steps) {
        if (const auto* i = std::get_if<InterfaceStep>(&step.detail);
            i != nullptr && i->up && !i->loopback) {
            found.push_back(*i);
        }
    }
    return found;
}

bool any_probe_to(const SendRecord& record, const std::string& destination) {
    return std::any_of(record.steps.begin(), record.steps.end(), [&](const SendStep& step) {
        const auto* p = std::get_if<ProbeStep>(&step.detail);
        return p != nullptr && p->destination == destination;
    });
}

// The host of "http://host:port/path".
std::string url_host(const std::string& url) {
    const auto scheme = url.find("://");
    const auto begin = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of(":/", begin);
    return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// What the GET of the fallback address came to, in a not-found case: anything but 200 is not
// the device.
std::string fallback_result(const FallbackStep& f) {
    if (f.completed) {
        return "something at " + url_host(f.url) + " answered " + std::to_string(f.status) +
               ", not the device";
    }
    return f.url + " failed: " + f.failure;
}

// Where a reply left unread came from, after its source: " on eth0's network".
std::string unread_where(const ReplyLeftUnreadStep& r) {
    return r.network.empty() ? std::string{", beyond this computer's networks"}
                             : " on " + r.network + "'s network";
}

// The replies left unread, as a sentence to add to a not-found summary; empty when none.
std::string left_unread_sentence(const SendRecord& record) {
    std::vector<std::string> replies;
    for (const SendStep& step : record.steps) {
        if (const auto* r = std::get_if<ReplyLeftUnreadStep>(&step.detail)) {
            std::string reply = r->source + unread_where(*r);
            if (std::find(replies.begin(), replies.end(), reply) == replies.end()) {
                replies.push_back(std::move(reply));
            }
        }
    }
    if (replies.empty()) {
        return {};
    }
    return std::string{replies.size() == 1 ? " A reply" : " Replies"} + " from " + listing(replies) +
           (replies.size() == 1 ? " was" : " were") +
           " left unread: only a reply from the device's network is taken.";
}

bool is_link_local(const InterfaceStep& i) {
    return (i.address & 0xffff0000U) == 0xa9fe0000U;  // 169.254.0.0/16
}

std::string not_found_summary(const SendRecord& record) {
    if (const auto* other =
            first_step<ReplyStep>(record, [](const ReplyStep& r) { return !r.taken; })) {
        return "Something at " + other->source + " answered the probe with something else (" +
               std::to_string(other->size) + " bytes, " + other->why_not +
               "), so it was not taken for the device.";
    }
    const auto links = networks(record);
    const bool skipped = first_step<FallbackSkippedStep>(record) != nullptr;
    // A 169.254 address is the whole story only when the computer has no other: a link that
    // also has a real address, or another link that has one, is some network of its own.
    const bool only_link_local = std::all_of(
        links.begin(), links.end(), [](const InterfaceStep& i) { return is_link_local(i); });
    for (const InterfaceStep& i : links) {
        if (skipped && only_link_local && is_link_local(i)) {
            return "This computer joined a network on " + i.name +
                   " but got no address from it: " + address_with_prefix(i.address, i.netmask) +
                   " is one it gave itself when nothing answered its request for one.";
        }
    }
    if (skipped) {
        std::vector<std::string> names;
        for (const InterfaceStep& i : links) {
            names.push_back(network_text(i));
        }
        if (names.empty()) {
            return "This computer is not on the device's network: it is on no network at all.";
        }
        return "This computer is not on the device's network: it is on " + listing(names) + '.';
    }
    if (const auto* fallback = first_step<FallbackStep>(record)) {
        const std::string start = "Nothing answered on the device's network (" + fallback->via +
                                  ' ' + fallback->via_address + "): ";
        const auto route = std::find_if(links.begin(), links.end(),
                                        [](const InterfaceStep& i) { return i.default_route; });
        const auto* probe = first_step<ProbeStep>(record);
        if (route != links.end() && route->name != fallback->via && probe != nullptr) {
            // The general broadcast follows the default route; each link's own broadcast went
            // out as well, and the device's network's is the one that counts.
            std::string text = "the default route goes through " + network_text(*route) +
                               ", so the general broadcast to " + probe->destination + " left by " +
                               route->name;
            const auto device_network =
                std::find_if(links.begin(), links.end(), [&](const InterfaceStep& i) {
                    return i.name == fallback->via &&
                           address_with_prefix(i.address, i.netmask) == fallback->via_address;
                });
            if (device_network != links.end()) {
                const std::string broadcast = dotted_quad(
                    (device_network->address & device_network->netmask) | ~device_network->netmask);
                if (broadcast != probe->destination && any_probe_to(record, broadcast)) {
                    text += ", and the broadcast to the device's network, " + broadcast +
                            ", got no answer";
                }
            }
            return start + text + "; " + fallback_result(*fallback) + '.';
        }
        return start + "no reply to the probe, and " + fallback_result(*fallback) + '.';
    }
    return "The device was not found.";
}

// How the device at the record's address was found.
std::string found_by(const SendRecord& record) {
    if (first_step<ReplyStep>(record, [](const ReplyStep& r) { return r.taken; }) != nullptr) {
        return "answered the probe";
    }
    return "answered at the fallback address";
}

}  // namespace

SendRecorder::SendRecorder(SendObserver observer)
    : start_(std::chrono::steady_clock::now()), observer_(std::move(observer)) {}

void SendRecorder::add(StepDetail detail) {
    SendStep step{std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_),
                  std::move(detail)};
    if (!in_round_) {
        count_left_out(step.at);
        keep(std::move(step));
        return;
    }
    this_round_.push_back(step_text(step.detail));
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
    const bool same = this_round_ == previous_round_;
    previous_round_ = std::move(this_round_);
    this_round_.clear();
    if (rounds_ == 1) {
        return;
    }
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
    keep({*at, RoundsLeftOutStep{left_out_}});
    left_out_ = 0;
}

std::string address_with_prefix(std::uint32_t address, std::uint32_t netmask) {
    return dotted_quad(address) + '/' + std::to_string(std::popcount(netmask));
}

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
                return "done: " + outcome_words(d.outcome) +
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
    std::snprintf(time, sizeof time, "%6lld ms  ", static_cast<long long>(step.at.count()));
    return time + step_text(step.detail);
}

std::vector<StepField> step_fields(const StepDetail& detail) {
    using Type = StepField::Type;
    const auto text = [](std::string key, std::string value) {
        return StepField{std::move(key), std::move(value), Type::text};
    };
    const auto number = [](std::string key, long long value) {
        return StepField{std::move(key), std::to_string(value), Type::number};
    };
    const auto boolean = [](std::string key, bool value) {
        return StepField{std::move(key), value ? "true" : "false", Type::boolean};
    };
    const auto exchange = [&](std::vector<StepField>& fields, bool completed, long status,
                              const std::string& failure) {
        fields.push_back(completed ? number("status", status) : text("failure", failure));
    };
    return std::visit(
        Overloaded{
            [&](const InterfaceStep& i) {
                return std::vector<StepField>{text("step", "interface"),
                                              text("name", i.name),
                                              text("address", dotted_quad(i.address)),
                                              number("prefix", std::popcount(i.netmask)),
                                              boolean("up", i.up),
                                              boolean("loopback", i.loopback),
                                              boolean("default_route", i.default_route)};
            },
            [&](const ProbeStep& p) {
                return std::vector<StepField>{text("step", "probe"),
                                              text("destination", p.destination),
                                              number("port", p.port), boolean("sent", p.sent)};
            },
            [&](const ReplyStep& r) {
                std::vector<StepField> fields{
                    text("step", "reply"),         text("from", r.source),
                    number("port", r.source_port), number("size", static_cast<long long>(r.size)),
                    text("excerpt", r.excerpt),    boolean("taken", r.taken)};
                if (!r.taken) {
                    fields.push_back(text("why_not", r.why_not));
                }
                return fields;
            },
            [&](const ReplyLeftUnreadStep& r) {
                return std::vector<StepField>{text("step", "reply_left_unread"), text("from", r.source),
                                              number("port", r.source_port),
                                              text("network", r.network)};
            },
            [&](const NoReplyStep& n) {
                return std::vector<StepField>{text("step", "no_reply"), text("reason", n.reason)};
            },
            [&](const FallbackStep& f) {
                std::vector<StepField> fields{text("step", "fallback"), text("url", f.url),
                                              text("via", f.via),
                                              text("via_address", f.via_address)};
                exchange(fields, f.completed, f.status, f.failure);
                return fields;
            },
            [&](const FallbackSkippedStep& s) {
                return std::vector<StepField>{text("step", "fallback_skipped"),
                                              text("address", s.address), text("reason", s.reason)};
            },
            [&](const PostStep& p) {
                std::vector<StepField> fields{text("step", "post"), text("url", p.url)};
                exchange(fields, p.completed, p.status, p.failure);
                return fields;
            },
            [&](const DoneStep& d) {
                std::vector<StepField> fields{text("step", "done"),
                                              text("outcome", std::string{outcome_name(d.outcome)})};
                if (!d.device.empty()) {
                    fields.push_back(text("device", d.device));
                }
                return fields;
            },
            [&](const RoundsLeftOutStep& r) {
                return std::vector<StepField>{text("step", "rounds_left_out"),
                                              number("rounds", static_cast<long long>(r.rounds))};
            },
        },
        detail);
}

std::string record_summary(const SendRecord& record) {
    if (record.steps.empty()) {
        return {};
    }
    const auto* done = std::get_if<DoneStep>(&record.steps.back().detail);
    if (done == nullptr) {
        return {};
    }
    switch (done->outcome) {
        case OutcomeKind::missing_fields:
            return "Nothing was sent: a value is missing.";
        case OutcomeKind::device_not_found:
            return not_found_summary(record) + left_unread_sentence(record);
        case OutcomeKind::delivered:
            return "The device at " + done->device + " took the settings.";
        case OutcomeKind::device_refused:
        case OutcomeKind::connection_failed: {
            if (done->device.empty()) {
                return "The send was stopped before the settings were sent.";
            }
            const auto* post = first_step<PostStep>(record);
            const std::string start = "The device at " + done->device + ' ' + found_by(record);
            if (post == nullptr) {
                return start + ", but the send was stopped before the settings were sent.";
            }
            if (post->completed) {
                return start + ", but refused the settings: it answered " +
                       std::to_string(post->status) + '.';
            }
            return start + ", but sending the settings to it failed: " + post->failure + '.';
        }
    }
    return {};
}

std::string record_text(const SendRecord& record) {
    std::string text = record_summary(record);
    if (!record.steps.empty()) {
        text += "\n\n";
    }
    for (const SendStep& step : record.steps) {
        text += step_line(step);
        text += '\n';
    }
    return text;
}

}  // namespace zinth
