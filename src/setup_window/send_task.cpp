#include "setup_window/send_task.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>

namespace zinth {

namespace {

// Whatever goes wrong inside the send is still an outcome the user can read.
SendOutcome guarded(const SendOperation& send, const DeviceSettings& settings, std::stop_token stop) {
    try {
        return send(settings, std::move(stop));
    } catch (const std::exception& error) {
        return connection_failed_outcome(error.what());
    } catch (...) {
        return connection_failed_outcome("an unexpected error");
    }
}

}  // namespace

bool SendTask::start(const SendOperation& send, DeviceSettings settings, Done done) {
    if (running_ || receiver_.isNull()) {
        return false;
    }
    join_ended();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        workers_.reserve(workers_.size() + 1);
        workers_.push_back(
            {std::jthread{[this, receiver = receiver_.data(), send, settings = std::move(settings),
                           done = std::move(done), ended](std::stop_token stop) {
                 SendOutcome outcome = guarded(send, settings, stop);
                 // Queued to the receiver's thread, and dropped with the receiver if it is gone
                 // by then. A stopped send's outcome is dropped there too, before anything of
                 // the task is touched: the task may be gone.
                 if (!stop.stop_requested()) {
                     QMetaObject::invokeMethod(
                         receiver,
                         [this, stop, done, outcome = std::move(outcome)] {
                             if (stop.stop_requested()) {
                                 return;
                             }
                             running_ = false;
                             done(outcome);
                         },
                         Qt::QueuedConnection);
                 }
                 *ended = true;
             }},
             ended});
    } catch (const std::exception&) {
        return false;  // no thread (std::system_error) or no memory for one
    }
    running_ = true;
    return true;
}

void SendTask::cancel() {
    if (running_) {
        workers_.back().thread.request_stop();
        running_ = false;
    }
}

void SendTask::join_ended() {
    // An ended worker has only its return left: joining it takes no time. (Those that are
    // kept are moved onto ended or moved-from places only, so nothing else is joined.)
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                  [](const Worker& w) { return w.ended->load(); }),
                   workers_.end());
}

SendTask::~SendTask() {
    // All are asked first, so that they stop side by side; each is joined as it goes.
    for (Worker& w : workers_) {
        w.thread.request_stop();
    }
}

}  // namespace zinth
