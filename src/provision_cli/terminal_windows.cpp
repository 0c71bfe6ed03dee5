// zinth-provision's process on Windows: a console program, UTF-16 at the console, UTF-8 in
// pipes and files.
#include "provision_cli/terminal.h"

#include "provision_cli/bounded_line.h"
#include "provisioning/text.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zinth::cli {

namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// To a console as its own characters, to a pipe or file as UTF-8 bytes.
bool write_to(DWORD which, std::string_view text) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (is_console(h)) {
        const std::wstring w = wide_from_utf8(text);
        DWORD written = 0;
        return WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) != 0 &&
               written == w.size();
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

std::stop_source& interrupt_source() {
    static std::stop_source source;
    return source;
}
std::atomic<int>& interrupt_code() {
    static std::atomic<int> code{0};
    return code;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        int none = 0;
        interrupt_code().compare_exchange_strong(none, 130);
        interrupt_source().request_stop();
        return TRUE;
    }
    return FALSE;
}

// A blocking read that an interrupt must be able to end: it runs on a thread of its own,
// and the caller stops waiting for it once the interrupt fires. A read left behind then ends
// with the process.
template <typename Read>
ReadResult read_interruptibly(Read read) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<ReadResult> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread{[shared, read] {
        ReadResult result = read();
        const std::lock_guard lock{shared->mutex};
        shared->result = std::move(result);
        shared->done.notify_all();
    }}.detach();
    std::unique_lock lock{shared->mutex};
    const std::stop_token stop = interrupt_source().get_token();
    shared->done.wait(lock, stop, [&] { return shared->result.has_value(); });
    if (!shared->result || stop.stop_requested()) {
        return {ReadEnd::interrupted, {}};
    }
    return *shared->result;
}

// One line from the console, echoed or not. An aborted read (Ctrl+C) is an interrupt, and
// Ctrl+Z at the start of a line is the end of input.
ReadResult read_console_line(HANDLE in, std::size_t limit) {
    std::wstring line;
    for (;;) {
        wchar_t buffer[256];
        DWORD got = 0;
        if (ReadConsoleW(in, buffer, 256, &got, nullptr) == 0) {
            return {
                GetLastError() == ERROR_OPERATION_ABORTED ? ReadEnd::interrupted : ReadEnd::failed,
                {}};
        }
        if (got == 0) {
            return {
                interrupt_source().stop_requested() ? ReadEnd::interrupted : ReadEnd::end_of_input,
                {}};
        }
        line.append(buffer, got);
        if (const auto end = line.find(L'\n'); end != std::wstring::npos) {
            line.erase(end);
            break;
        }
        if (line.size() > limit) {
            return {ReadEnd::too_long, {}};
        }
    }
    if (!line.empty() && line.back() == L'\r') {
        line.pop_back();
    }
    if (!line.empty() && line.front() == L'\x1A') {
        return {ReadEnd::end_of_input, {}};
    }
    std::string text = utf8_from_wide(line);
    if (text.size() > limit) {
        return {ReadEnd::too_long, {}};
    }
    return {ReadEnd::line, std::move(text)};
}

ReadResult read_file_line(HANDLE in, std::size_t limit) {
    return read_bounded_line(limit, [in](char& c) {
        DWORD got = 0;
        if (ReadFile(in, &c, 1, &got, nullptr) == 0) {
            // A pipe whose writer has gone is at its end.
            return GetLastError() == ERROR_BROKEN_PIPE ? ReadEnd::end_of_input : ReadEnd::failed;
        }
        return got == 0 ? ReadEnd::end_of_input : ReadEnd::line;
    });
}

}  // namespace

struct Terminal::State {};

Terminal::Terminal() : state_(std::make_unique<State>()) {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // A look at the console's input, which takes nothing from it, at the very start: wine's
    // console, run in a Unix terminal, leaves that terminal echoing every key until the first
    // such request reaches it, and then turns the echo off on its own time. Asked only at the
    // prompt, that was after the prompt showed, and keys typed in between were echoed.
    if (const HANDLE in = GetStdHandle(STD_INPUT_HANDLE); is_console(in)) {
        INPUT_RECORD record{};
        DWORD count = 0;
        PeekConsoleInputW(in, &record, 1, &count);
    }
}

Terminal::~Terminal() = default;

std::vector<std::string> Terminal::arguments(int, char*[]) const {
    // The wide command line, so that arguments in any script arrive whole.
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(utf8_from_wide(wide_args[i]));
    }
    LocalFree(wide_args);
    return args;
}

std::stop_token Terminal::interrupt() const {
    return interrupt_source().get_token();
}

int Terminal::interrupt_status() const {
    const int code = interrupt_code();
    return code != 0 ? code : 130;
}

int Terminal::stop_signal() const {
    return 0;
}

int end_process(int status, int) {
    return status;
}

ReadResult Terminal::read_line(std::size_t limit) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) {
        return read_interruptibly([in, limit] { return read_console_line(in, limit); });
    }
    return read_interruptibly([in, limit] { return read_file_line(in, limit); });
}

ReadResult Terminal::read_secret(const std::string& prompt, std::size_t limit) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!is_console(in) || GetConsoleMode(in, &mode) == 0) {
        return {ReadEnd::no_terminal, {}};
    }
    // Silent before the prompt shows: what is typed the moment it appears is not echoed.
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                           ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    write_to(STD_ERROR_HANDLE, prompt);
    ReadResult result = read_interruptibly([in, limit] { return read_console_line(in, limit); });
    SetConsoleMode(in, mode);
    write_to(STD_ERROR_HANDLE, "\n");
    return result;
}

bool Terminal::out(std::string_view text) {
    return write_to(STD_OUTPUT_HANDLE, text);
}

bool Terminal::err(std::string_view text) {
    return write_to(STD_ERROR_HANDLE, text);
}

}  // namespace zinth::cli
