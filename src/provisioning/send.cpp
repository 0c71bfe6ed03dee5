#include "provisioning/send.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "provisioning/form_encoding.h"
#include "provisioning/http_client.h"

namespace zinth {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until `until` or a stop request, whichever comes first, without waking in between:
// the predicate makes an early wake-up of the condition variable sleep on.
void sleep_until(Clock::time_point until, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock{mutex};
    woken.wait_until(lock, stop, until, [] { return false; });
}

// A stop request that comes from the caller's `stop` or, at `deadline`, by itself: so a round
// of discovery under way ends at the deadline as it would on Ctrl+C.
class DeadlineStop {
  public:
    DeadlineStop(const std::stop_token& outer, Clock::time_point deadline)
        : forward_{outer, [this] { source_.request_stop(); }},
          timer_{[this, deadline](std::stop_token done) {
              sleep_until(deadline, done);
              if (!done.stop_requested()) {
                  source_.request_stop();
              }
          }} {}
    std::stop_token token() const { return source_.get_token(); }

  private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> forward_;
    std::jthread timer_;  // last: stopped and joined before the rest goes
};

template <typename Round>
void rounds_until(std::chrono::milliseconds wait, const std::stop_token& stop, Round&& round) {
    const auto deadline = Clock::now() + wait;
    const DeadlineStop bounded{stop, deadline};
    // The clock is asked too: the deadline's own stop may come a moment late on a busy machine.
    while (!bounded.token().stop_requested() && Clock::now() < deadline) {
        const auto started = Clock::now();
        if (round(bounded.token())) {
            return;
        }
        // A round that came back at once (no network at all) is not repeated in a busy loop,
        // not even in the last moments before the deadline.
        const auto next = std::min(started + std::chrono::milliseconds{100}, deadline);
        sleep_until(next, bounded.token());
    }
}

}  // namespace

std::string provisioning_form_body(const DeviceSettings& settings) {
    return form_encode({{"ssid", settings.ssid},
                        {"pass", settings.password},
                        {"wallet", settings.wallet},
                        {"server", settings.server}});
}

DeviceAddress find_device(const DeviceEndpoints& endpoints, std::chrono::milliseconds wait,
                          const std::stop_token& stop, SendRecorder* recorder) {
    if (wait.count() <= 0) {
        return discover_device(endpoints, stop, recorder);
    }
    DeviceAddress found;
    rounds_until(wait, stop, [&](const std::stop_token& round_stop) {
        if (recorder != nullptr) {
            recorder->begin_round();
        }
        found = discover_device(endpoints, round_stop, recorder);
        if (recorder != nullptr) {
            recorder->end_round(found.has_value());
        }
        return found.has_value();
    });
    return found;
}

Departure wait_until_gone(const DeviceEndpoints& endpoints, std::chrono::milliseconds wait,
                          const std::stop_token& stop) {
    bool gone = false;
    rounds_until(wait, stop, [&](const std::stop_token& round_stop) {
        const auto address = discover_device(endpoints, round_stop);
        // A round cut short by the deadline or a stop proves nothing either way.
        gone = !address && !round_stop.stop_requested();
        return gone;
    });
    if (gone) {
        return Departure::gone;
    }
    return stop.stop_requested() ? Departure::stopped : Departure::still_answering;
}

namespace {

void find_and_deliver(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                      FindOptions find, const std::stop_token& stop, SendRecorder& recorder,
                      SendReport& report) {
    if (settings.ssid.empty() || settings.password.empty() || settings.wallet.empty() ||
        settings.server.empty()) {
        return;
    }
    report.address = find_device(endpoints, find.wait, stop, &recorder);
    if (stop.stop_requested()) {
        report.outcome = connection_failed_outcome("cancelled");
        report.stopped = true;
        return;
    }
    if (!report.address) {
        report.outcome = device_not_found_outcome();
        return;
    }
    report.posted = true;
    const auto url = device_url(*report.address, endpoints.http_port, kConnectPath);
    const auto answer = http_post_form(url, provisioning_form_body(settings),
                                       {kDeliveryConnectTimeout, kDeliveryAnswerTimeout}, stop);
    record_step(&recorder, PostStep{url, answer.completed, answer.status, answer.failure});
    if (!answer.completed) {
        report.outcome = connection_failed_outcome(answer.failure);
        report.stopped = stop.stop_requested();
    } else if (answer.status == 200) {
        report.outcome = delivered_outcome();
    } else {
        report.outcome = device_refused_outcome(answer.status);
    }
}

}  // namespace

SendReport send_settings(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                         FindOptions find, std::stop_token stop, const SendObserver& observer) {
    SendReport report{missing_fields_outcome(), std::nullopt, false, false};
    SendRecorder recorder{observer};
    find_and_deliver(settings, endpoints, find, stop, recorder, report);
    recorder.add(
        DoneStep{report.outcome.kind, report.address.value_or(std::string{}), report.stopped});
    report.outcome.record = recorder.take();
    return report;
}

SendOutcome send_to_device(const DeviceSettings& settings, const DeviceEndpoints& endpoints,
                           std::stop_token stop, const SendObserver& observer) {
    return send_settings(settings, endpoints, {}, std::move(stop), observer).outcome;
}

}  // namespace zinth
