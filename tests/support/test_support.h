#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zinth::testing {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sets an environment variable for this process, seen by the C runtime and, on Windows, by
// what reads the process environment directly.
inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
    SetEnvironmentVariableA(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_environment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
#else
    ::unsetenv(name);
#endif
}

// Names a parameterised test's row by the row's own `name` field.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& row) const {
        return row.param.name;
    }
};

}  // namespace zinth::testing
