#pragma once

#include <chrono>
#include <string>

namespace zinth::fake {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Names a parameterised test's row by the row's own `name` field.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& row) const {
        return row.param.name;
    }
};

}  // namespace zinth::fake
