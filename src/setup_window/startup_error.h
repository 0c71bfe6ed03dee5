#pragma once

#include <ostream>

#include "setup_window/startup.h"

namespace zinth {

inline constexpr const char* kStartupErrorTitle = "ZINTH Device Setup";

// Tells the user why start-up stopped, on every platform: the text on `err` (for a terminal),
// then in a modal error box (for a start from a desktop entry or the Start menu, where nobody
// reads the error stream). Returns when the box is closed.
void report_startup_error(const StartupError& error, std::ostream& err);

}  // namespace zinth
