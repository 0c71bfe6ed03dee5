#pragma once

namespace zinth {

// Switches off every copy of the process's memory that a crash would leave behind: core files
// on Linux (and attaching a debugger of the same user), Windows Error Reporting's dumps and
// dialog on Windows. The password is in that memory. Call first thing in main.
void keep_memory_private();

}  // namespace zinth
