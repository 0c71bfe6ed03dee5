#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <stop_token>
#include <thread>

#include "provisioning/device_settings.h"
#include "provisioning/send_outcome.h"

namespace zinth {

// Runs one send to the device, off the GUI thread: it must not touch any widget. It should
// return soon after `stop` is requested; its outcome is then dropped.
using SendOperation = std::function<SendOutcome(const DeviceSettings&, std::stop_token stop)>;

// One send at a time on a worker thread of its own. The outcome comes back to the receiver's
// thread through a queued call. Stopping asks the send to stop and drops its outcome; the
// worker is joined when the next send starts or the task is destroyed.
class SendTask {
  public:
    using Done = std::function<void(const SendOutcome&)>;

    // `receiver` is the object, living on the GUI thread, that the outcome is delivered to.
    explicit SendTask(QObject* receiver) : receiver_(receiver) {}
    ~SendTask();
    SendTask(const SendTask&) = delete;
    SendTask& operator=(const SendTask&) = delete;

    // False while a send is under way: then a new one is refused.
    bool start(const SendOperation& send, DeviceSettings settings, Done done);
    bool running() const { return running_; }
    // Asks the send under way to stop, and drops its outcome; returns at once.
    void cancel();

  private:
    QPointer<QObject> receiver_;
    std::jthread worker_;
    bool running_ = false;
};

}  // namespace zinth
