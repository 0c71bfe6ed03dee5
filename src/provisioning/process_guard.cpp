#include "provisioning/process_guard.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace zinth {

#ifdef _WIN32

namespace {

// In place of Windows Error Reporting, which would collect a dump: the process just ends.
LONG WINAPI end_without_report(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), 70);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void keep_memory_private() {
    // Per process, so nothing is left in the user's registry (WerAddExcludedApplication would
    // exclude the program there for good, for every run of it).
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&end_without_report);
}

#else

void keep_memory_private() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    // Also covers a core_pattern that pipes to a collector, which ignores RLIMIT_CORE.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

#endif

}  // namespace zinth
