#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "setup_window/dot_field.h"

namespace zinth::testing {

// Hands out scripted values (the low end of the range once the script runs out) and records
// every range it was asked for, so a test can check what was drawn and in which order.
class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(std::deque<int> values = {},
                            std::vector<std::pair<int, int>>* asked = nullptr)
        : values_(std::move(values)), asked_(asked) {}

    int uniform(int low, int high) override {
        if (asked_ != nullptr) {
            asked_->emplace_back(low, high);
        }
        if (values_.empty()) {
            return low;
        }
        const int v = values_.front();
        values_.pop_front();
        return v;
    }

  private:
    std::deque<int> values_;
    std::vector<std::pair<int, int>>* asked_;
};

}  // namespace zinth::testing
