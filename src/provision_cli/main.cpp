// zinth-provision's process: its arguments, streams and Ctrl+C, in UTF-8 on every platform.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "provision_cli/cli.h"
#include "provisioning/http_client.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

std::stop_source interrupt;

#ifdef _WIN32

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// To a console as its own characters, to a pipe or file as UTF-8 bytes.
void write_to(DWORD which, const std::string& text) {
    const HANDLE h = GetStdHandle(which);
    DWORD written = 0;
    if (is_console(h)) {
        const std::wstring w = wide(text);
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    } else {
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

std::optional<std::string> read_line_from_stdin(bool echo) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) {
        DWORD mode = 0;
        GetConsoleMode(in, &mode);
        if (!echo) {
            SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        }
        std::wstring line;
        wchar_t c = 0;
        DWORD got = 0;
        while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n') {
            if (c != L'\r') {
                line += c;
            }
        }
        SetConsoleMode(in, mode);
        if (!echo) {
            write_to(STD_ERROR_HANDLE, "\n");
        }
        return utf8(line);
    }
    std::string line;
    char c = 0;
    DWORD got = 0;
    bool any = false;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (!any) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupt.request_stop();
        return TRUE;
    }
    return FALSE;
}

#else

volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) {
    interrupted = 1;
}

std::optional<std::string> read_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(utf8(argv[i]));
    }
    zinth::cli::Io io{
        [] { return read_line_from_stdin(true); },
        [](const std::string& prompt) -> std::optional<std::string> {
            if (!is_console(GetStdHandle(STD_INPUT_HANDLE))) {
                return std::nullopt;
            }
            write_to(STD_ERROR_HANDLE, prompt);
            return read_line_from_stdin(false);
        },
        [](const std::string& text) { write_to(STD_OUTPUT_HANDLE, text); },
        [](const std::string& text) { write_to(STD_ERROR_HANDLE, text); }};
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    zinth::cli::Io io{
        [] { return read_line(std::cin); },
        [](const std::string& prompt) -> std::optional<std::string> {
            if (::isatty(STDIN_FILENO) == 0) {
                return std::nullopt;
            }
            std::cerr << prompt << std::flush;
            termios saved{};
            const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
            if (quiet) {
                termios silent = saved;
                silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
                ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
            }
            auto line = read_line(std::cin);
            if (quiet) {
                ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
            }
            std::cerr << '\n';
            return line;
        },
        [](const std::string& text) { std::cout << text << std::flush; },
        [](const std::string& text) { std::cerr << text << std::flush; }};
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A signal handler may only set a flag: this turns it into the stop request.
    std::jthread watch{[](std::stop_token done) {
        while (!done.stop_requested()) {
            if (interrupted != 0) {
                interrupt.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
    }};
#endif
    if (!zinth::initialise_http()) {
        io.err("zinth-provision: the HTTP library could not be set up\n");
        return zinth::cli::kConnectionFailed;
    }
    return zinth::cli::run(args, io, {}, interrupt.get_token());
}
