// The sentences of a send's details: what its record says happened, in one plain sentence for
// the case that applies, and the record as text.
#include "provisioning/send_record.h"

#include <algorithm>

#include "provisioning/send_outcome.h"
#include "provisioning/text.h"

namespace zinth {

namespace {

// "A", "A and B", "A, B and C".
std::string listing(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (n > 0) {
            // In a list of three, n = 1 puts ", " before its item and n = 2, the last, puts " and
            // "; a single item comes out alone and an empty list gives empty text.
            text += n + 1 == items.size() ? " and " : ", ";
        }
        text += items[n];
    }
    return text;
}

// Searches in recorded order and returns a pointer into `record`, so the result is good only while
// the record lives and its steps are unchanged; null means no step of that type passed. `wanted`
// is a plain function pointer, so a lambda passed for it cannot capture anything.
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
    // The match is on text, so `destination` must be written the way the probe step writes its
    // own, as a plain dotted quad without the port.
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

// The replies left unread, as a sentence to add to a not-found summary; empty when none.
std::string left_unread_sentence(const SendRecord& record) {
    std::vector<std::string> replies;
    for (const SendStep& step : record.steps) {
        if (const auto* r = std::get_if<ReplyLeftUnreadStep>(&step.detail)) {
            // Compared as finished text, so a host that replied in several rounds is named once,
            // while the same source on another network is listed separately. The order is that of
            // first appearance.
            std::string reply = r->source + unread_where(*r);
            if (std::find(replies.begin(), replies.end(), reply) == replies.end()) {
                replies.push_back(std::move(reply));
            }
        }
    }
    if (replies.empty()) {
        return {};
    }
    // Begins with a space because it is appended directly to the summary's full stop.
    return std::string{replies.size() == 1 ? " A reply" : " Replies"} + " from " + listing(replies) +
           (replies.size() == 1 ? " was" : " were") +
           " left unread: only a reply from the device's network is taken.";
}

// Needs the address in host byte order, where the first two octets are the top 16 bits: 0xa9 is
// 169 and 0xfe is 254.
bool is_link_local(const InterfaceStep& i) {
    return (i.address & 0xffff0000U) == 0xa9fe0000U;  // 169.254.0.0/16
}

// Goes from the most telling evidence to the least and returns at the first case that fits: a
// reply that was not taken, a skipped fallback, a fallback that was tried, then a bare sentence.
// Reordering the cases changes which explanation the user gets when several apply.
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
        // `listing` would give empty text here and leave the sentence below without an ending.
        if (names.empty()) {
            return "This computer is not on the device's network: it is on no network at all.";
        }
        return "This computer is not on the device's network: it is on " + listing(names) + '.';
    }
    if (const auto* fallback = first_step<FallbackStep>(record)) {
        const std::string start = "Nothing answered on the device's network (" + fallback->via +
                                  ' ' + fallback->via_address + "): ";
        // The default route is looked up among the links that are up and not loopback, so a route
        // recorded on any other interface counts as none.
        const auto route = std::find_if(links.begin(), links.end(),
                                        [](const InterfaceStep& i) { return i.default_route; });
        // The first probe in the record is taken to be the general broadcast, so the wording below
        // holds only while discovery records that probe before those to the links' own broadcasts.
        const auto* probe = first_step<ProbeStep>(record);
        if (route != links.end() && route->name != fallback->via && probe != nullptr) {
            // The general broadcast follows the default route; each link's own broadcast went
            // out as well, and the device's network's is the one that counts.
            std::string text = "the default route goes through " + network_text(*route) +
                               ", so the general broadcast to " + probe->destination + " left by " +
                               route->name;
            // Matched by name and by address with prefix, because one interface can carry several
            // IPv4 addresses and the name alone could pick the wrong network.
            const auto device_network =
                std::find_if(links.begin(), links.end(), [&](const InterfaceStep& i) {
                    return i.name == fallback->via &&
                           address_with_prefix(i.address, i.netmask) == fallback->via_address;
                });
            if (device_network != links.end()) {
                const std::string broadcast = dotted_quad(
                    (device_network->address & device_network->netmask) | ~device_network->netmask);
                // Claimed only when the record holds a probe to that address and it is not the
                // general one already named in the sentence.
                if (broadcast != probe->destination && any_probe_to(record, broadcast)) {
                    text += ", and the broadcast to the device's network, " + broadcast +
                            ", got no answer";
                }
            }
            return start + text + "; " + fallback_result(*fallback) + '.';
        }
        // Reached when the default route is absent or leaves by the device's own link, or when no
        // probe was recorded: routing then explains nothing, so it is not mentioned.
        return start + "no reply to the probe, and " + fallback_result(*fallback) + '.';
    }
    return "The device was not found.";
}

// How the device at the record's address was found.
std::string found_by(const SendRecord& record) {
    // Whatever lacks a taken reply is put down to the fallback, so the answer means something only
    // for a record whose device was found.
    if (first_step<ReplyStep>(record, [](const ReplyStep& r) { return r.taken; }) != nullptr) {
        return "answered the probe";
    }
    return "answered at the fallback address";
}

}  // namespace

// Relies on the DoneStep being the last step, as `send_settings` adds it; a record still in
// progress, or an empty one, gives empty text.
std::string record_summary(const SendRecord& record) {
    if (record.steps.empty()) {
        return {};
    }
    const auto* done = std::get_if<DoneStep>(&record.steps.back().detail);
    if (done == nullptr) {
        return {};
    }
    // Must come before the switch: a stopped send carries the kind connection_failed and would
    // otherwise read as a real failure. The PostStep is recorded once the POST call has returned,
    // even if it was cut short, hence the wording "may have received them".
    if (done->stopped) {
        return first_step<PostStep>(record) != nullptr
                   ? "The send was stopped after the settings had gone to the device at " +
                         done->device + "; it may have received them."
                   : std::string{"The send was stopped before the settings were sent."};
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
            // An empty address has to leave before `found_by`, which would name the fallback for a
            // device that was never found.
            if (done->device.empty()) {
                return "The send was stopped before the settings were sent.";
            }
            const auto* post = first_step<PostStep>(record);
            const std::string start = "The device at " + done->device + ' ' + found_by(record);
            if (post == nullptr) {
                return start + ", but the send was stopped before the settings were sent.";
            }
            // A completed exchange here had a status other than 200, since 200 becomes
            // `delivered`; a 500 reads "but refused the settings: it answered 500."
            if (post->completed) {
                return start + ", but refused the settings: it answered " +
                       std::to_string(post->status) + '.';
            }
            return start + ", but sending the settings to it failed: " + post->failure + '.';
        }
    }
    // Each enumerator returns above, so only a value outside the enum gets here. With no default
    // case, compilers can warn when a new kind is not handled.
    return {};
}

// The summary, a blank line, then one line per step, each ended by a newline; an empty record
// gives empty text.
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
