#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "provisioning/device_settings.h"
#include "provisioning/send_outcome.h"

namespace zinth {

// Runs one send to the device, off the GUI thread: it must not touch any widget. It should
// return soon after `stop` is requested; its outcome is then dropped.
using SendOperation = std::function<SendOutcome(const DeviceSettings&, std::stop_token stop)>;

// One send at a time on a worker thread of its own. The outcome comes back to the receiver's
// thread through a queued call. Stopping asks the send to stop and drops its outcome at once;
// its worker is left to end on its own, and is joined only once it has ended (when the next
// send starts) or when the task is destroyed, so the GUI thread never waits for a send to
// notice its stop.
class SendTask {
  public:
    using Done = std::function<void(const SendOutcome&)>;

    // `receiver` is the object, living on the GUI thread, that the outcome is delivered to. It
    // must outlive the task (the form holds its task as a member): a worker that is still
    // running posts to it.
    explicit SendTask(QObject* receiver) : receiver_(receiver) {}
    // Asks every worker still running to stop and joins them: each ends within its send's
    // stop check.
    ~SendTask();
    SendTask(const SendTask&) = delete;
    SendTask& operator=(const SendTask&) = delete;

    // False, and `done` is never called, while a send is under way or when no worker thread
    // can be had.
    bool start(const SendOperation& send, DeviceSettings settings, Done done);
    // Asks the send under way to stop, and drops its outcome; returns at once.
    void cancel();

  private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Joins the workers that have ended: none of them is waited for.
    void join_ended();

    QPointer<QObject> receiver_;
    std::vector<Worker> workers_;  // the send under way, if any, last
    bool running_ = false;
};

}  // namespace zinth
