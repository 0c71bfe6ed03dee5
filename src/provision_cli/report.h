#pragma once

// What a run prints: text for people, --verbose's steps, or one JSON object per device as
// docs/zinth-provision.schema.json describes it.

#include <chrono>
#include <string>

#include "provision_cli/cli.h"
#include "provisioning/send.h"

namespace zinth::cli {

int status_of(OutcomeKind kind);

// The steps of a send as --json's "steps" array, in JSON text.
std::string steps_json_text(const SendRecord& record);

class Report {
  public:
    Report(const Io& io, bool json, int count) : io_(io), json_(json), count_(count) {}

    void outcome(int device, const SendReport& sent);
    // Ctrl+C: `sent` when the POST had gone out. `found` and `record` when the send had begun.
    void interrupted(int device, bool sent, const DeviceAddress& found = {},
                     const SendRecord* record = nullptr);
    void still_answering(int device, const std::string& address, std::chrono::milliseconds wait);
    // Returns kUsage.
    int usage_error(const std::string& why);
    // One step as --verbose prints it, as it is taken.
    void step(int device, const SendStep& taken);

  private:
    std::string prefix(int device) const;
    void print(bool to_out, const std::string& words);
    void print_json(int device, const std::string& outcome, const std::string& title,
                    const std::string& message, const DeviceAddress& address,
                    const std::optional<bool>& sent, const SendRecord* record);

    const Io& io_;
    bool json_;
    int count_;
    bool out_failed_ = false;
};

}  // namespace zinth::cli
