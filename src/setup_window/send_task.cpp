#include "setup_window/send_task.h"

#include <QMetaObject>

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
    running_ = true;
    // The previous worker has posted its outcome and is ending: joined here, at once.
    worker_ = std::jthread{[this, receiver = receiver_.data(), send, settings = std::move(settings),
                            done = std::move(done)](std::stop_token stop) {
        SendOutcome outcome = guarded(send, settings, stop);
        // Queued to the receiver's thread, and dropped with the receiver if it is gone by then.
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
    }};
    return true;
}

void SendTask::cancel() {
    worker_.request_stop();
    running_ = false;
}

SendTask::~SendTask() {
    cancel();  // and the worker is joined as it goes
}

}  // namespace zinth
