#include "provision_cli/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <variant>

#include "provisioning/send_outcome.h"
#include "provisioning/text.h"

namespace zinth::cli {

namespace {

using Json = nlohmann::ordered_json;

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr const char* kErrorTitle = "Error";
constexpr const char* kInterruptedTitle = "Interrupted";

// A step's members after "t_ms": "step" with its kind, then its fields. The names are the
// client's contract with scripts, as docs/zinth-provision.schema.json writes them down.
Json step_fields(const StepDetail& detail) {
    // An HTTP exchange: its status when it was answered, else the failure.
    const auto exchange = [](Json fields, bool completed, long status, const std::string& failure) {
        fields.update(completed ? Json{{"status", status}} : Json{{"failure", failure}});
        return fields;
    };
    return std::visit(
        Overloaded{
            [](const InterfaceStep& i) {
                return Json{{"step", "interface"},
                            {"name", i.name},
                            {"address", dotted_quad(i.address)},
                            {"prefix", std::popcount(i.netmask)},
                            {"up", i.up},
                            {"loopback", i.loopback},
                            {"default_route", i.default_route}};
            },
            [](const ProbeStep& p) {
                return Json{{"step", "probe"},
                            {"destination", p.destination},
                            {"port", p.port},
                            {"sent", p.sent}};
            },
            [](const ReplyStep& r) {
                Json fields{{"step", "reply"}, {"from", r.source},     {"port", r.source_port},
                            {"size", r.size},  {"excerpt", r.excerpt}, {"taken", r.taken}};
                fields.update(r.taken ? Json::object() : Json{{"why_not", r.why_not}});
                return fields;
            },
            [](const ReplyLeftUnreadStep& r) {
                Json fields{{"step", "reply_left_unread"}, {"from", r.source}};
                fields["port"] = r.source_port;
                fields["network"] = r.network;  // empty: none of this computer's networks
                return fields;
            },
            [](const NoReplyStep& n) {
                return Json{{"step", "no_reply"}, {"reason", n.reason}};
            },
            [&](const FallbackStep& f) {
                return exchange({{"step", "fallback"},
                                 {"url", f.url},
                                 {"via", f.via},
                                 {"via_address", f.via_address}},
                                f.completed, f.status, f.failure);
            },
            [](const FallbackSkippedStep& s) {
                return Json{
                    {"step", "fallback_skipped"}, {"address", s.address}, {"reason", s.reason}};
            },
            [&](const PostStep& p) {
                return exchange({{"step", "post"}, {"url", p.url}}, p.completed, p.status,
                                p.failure);
            },
            [](const DoneStep& d) {
                Json fields{
                    {"step", "done"},
                    {"outcome", d.stopped ? "interrupted" : std::string{outcome_name(d.outcome)}}};
                fields.update(d.device.empty() ? Json::object() : Json{{"device", d.device}});
                return fields;
            },
            [](const RoundsLeftOutStep& r) {
                return Json{{"step", "rounds_left_out"}, {"rounds", r.rounds}};
            },
        },
        detail);
}

Json steps_json(const SendRecord& record) {
    Json list = Json::array();
    for (const SendStep& s : record.steps) {
        Json object = Json::object();
        object["t_ms"] = s.at.count();
        object.update(step_fields(s.detail));
        list.push_back(std::move(object));
    }
    return list;
}

std::string seconds(std::chrono::milliseconds wait) {
    std::string text = std::to_string(wait.count() / 1000);
    if (const auto ms = wait.count() % 1000; ms != 0) {
        std::string part = std::to_string(1000 + ms).substr(1);
        part.erase(part.find_last_not_of('0') + 1);
        text += "." + part;
    }
    return text;
}

}  // namespace

std::string steps_json_text(const SendRecord& record) {
    return steps_json(record).dump();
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

void Report::outcome(int device, const SendReport& sent) {
    const SendOutcome& o = sent.outcome;
    if (json_) {
        print_json(device, std::string{outcome_name(o.kind)}, o.title, o.message, sent.address,
                   std::nullopt, &o.record);
    } else if (count_ > 0) {
        std::string message = o.message;
        std::replace(message.begin(), message.end(), '\n', ' ');
        print(o.kind == OutcomeKind::delivered, prefix(device) + o.title + ": " + message + "\n");
    } else {
        print(o.kind == OutcomeKind::delivered, o.title + "\n" + o.message + "\n");
    }
}

void Report::interrupted(int device, bool sent, const DeviceAddress& found,
                         const SendRecord* record) {
    const std::string message = sent ? "interrupted; the device may have received the settings"
                                     : "interrupted; nothing was sent";
    if (json_) {
        print_json(device, "interrupted", kInterruptedTitle, message, found, sent, record);
    } else {
        io_.err("zinth-provision: " + prefix(device) + message + "\n");
    }
}

void Report::still_answering(int device, const std::string& address,
                             std::chrono::milliseconds wait) {
    const std::string message = "the device set up at " + address + " still answers after " +
                                seconds(wait) +
                                " s; it has not reset, so the next device cannot be told apart";
    if (json_) {
        print_json(device, "still_answering", kErrorTitle, message, address, std::nullopt, nullptr);
    } else {
        io_.err("zinth-provision: " + prefix(device) + message + "\n");
    }
}

int Report::usage_error(const std::string& why) {
    io_.err("zinth-provision: " + why + "\nTry 'zinth-provision --help'.\n");
    if (json_) {
        print_json(0, "usage_error", kErrorTitle, why, std::nullopt, std::nullopt, nullptr);
    }
    return kUsage;
}

void Report::step(int device, const SendStep& taken) {
    io_.err(prefix(device) + step_line(taken) + "\n");
}

std::string Report::prefix(int device) const {
    return count_ > 0 && device > 0
               ? "device " + std::to_string(device) + " of " + std::to_string(count_) + ": "
               : std::string{};
}

void Report::print_json(int device, const std::string& outcome, const std::string& title,
                        const std::string& message, const DeviceAddress& address,
                        const std::optional<bool>& sent, const SendRecord* record) {
    Json line = Json::object();
    if (count_ > 0 && device > 0) {
        line["device"] = device;
        line["count"] = count_;
    }
    line["outcome"] = outcome;
    line["title"] = title;
    line["message"] = message;
    if (address) {
        line["address"] = *address;
    }
    if (sent) {
        line["sent"] = *sent;
    }
    if (record != nullptr) {
        line["steps"] = steps_json(*record);
    }
    print(true, line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

// The outcome goes to standard output when it is a success or JSON, else to stderr. When it
// cannot be written the run goes on: its exit status still says what the device did.
void Report::print(bool to_out, const std::string& words) {
    if (to_out) {
        if (!io_.out(words) && !out_failed_) {
            out_failed_ = true;
            io_.err("zinth-provision: the outcome could not be written to standard output\n");
        }
    } else {
        io_.err(words);
    }
}

}  // namespace zinth::cli
