// zinth-provision's process on Linux and other POSIX systems.
#include "provision_cli/terminal.h"

#include "provision_cli/bounded_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace zinth::cli {

namespace {

// Taken by the signal thread; SIGUSR2 only tells it that the program ends. A signal that
// was ignored when the program started (nohup, a shell's background job) stays ignored, as
// the shells themselves do it.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
        struct sigaction inherited {};
        if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&set, s);
    }
    sigaddset(&set, SIGUSR2);
    return set;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Drops the last character (its UTF-8 bytes) of what was typed.
void erase_last(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0U) == 0x80U) {
        text.pop_back();
    }
    if (!text.empty()) {
        text.pop_back();
    }
}

}  // namespace

struct Terminal::State {
    const sigset_t watched = stop_signals();  // read once, before any of them is blocked
    std::stop_source interrupt;
    std::atomic<int> status{0};
    int wake[2] = {-1, -1};  // written once the interrupt fires, so a wait for input ends
    std::optional<std::stop_callback<std::function<void()>>> wake_on_stop;
    std::atomic<bool> closing{false};
    std::thread signals;

    // While a secret is being read: the terminal's own mode, the silent one and the prompt.
    std::mutex tty;
    std::optional<termios> saved;
    termios silent{};
    std::string prompt;

    void take_signals() {
        for (;;) {
            int signal = 0;
            if (sigwait(&watched, &signal) != 0) {
                continue;
            }
            if (signal == SIGUSR2) {
                if (closing) {
                    return;
                }
                continue;
            }
            if (signal == SIGTSTP) {
                suspend();
                continue;
            }
            int none = 0;
            status.compare_exchange_strong(none, 128 + signal);
            interrupt.request_stop();
        }
    }

    // Ctrl+Z: the terminal as it was while stopped, and silent again once continued.
    void suspend() {
        {
            const std::lock_guard lock{tty};
            if (saved) {
                ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved);
                write_all(STDERR_FILENO, "\n");
            }
        }
        // The stop itself, by SIGTSTP's own default action on this thread: raise returns only
        // once the program has been continued.
        sigset_t stop_set;
        sigemptyset(&stop_set);
        sigaddset(&stop_set, SIGTSTP);
        ::pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
        ::raise(SIGTSTP);
        ::pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
        const std::lock_guard lock{tty};
        if (saved) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
            write_all(STDERR_FILENO, prompt);
        }
    }

    // Waits until standard input has a byte or the interrupt fires.
    ReadEnd wait_for_input() const {
        for (;;) {
            if (interrupt.stop_requested()) {
                return ReadEnd::interrupted;
            }
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR) {
                return ReadEnd::failed;
            }
            if (fds[1].revents != 0 || interrupt.stop_requested()) {
                return ReadEnd::interrupted;
            }
            if (fds[0].revents != 0) {
                return ReadEnd::line;
            }
        }
    }

    // One byte of standard input: 1, 0 at its end, -1 on failure; never EINTR.
    int read_byte(char& c) const {
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got >= 0) {
                return static_cast<int>(got);
            }
            if (errno != EINTR && errno != EAGAIN) {
                return -1;
            }
        }
    }
};

Terminal::Terminal() : state_(std::make_unique<State>()) {
    // Before any thread: every thread made from now on has these blocked, so only the signal
    // thread ever sees them, and no read or wait anywhere is cut short by one.
    ::pthread_sigmask(SIG_BLOCK, &state_->watched, nullptr);
    // A reader that went away shows as a failed write, not as the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed standard stream must not lend its number to a socket: held by /dev/null,
    // opened so that writing to it fails and reading it is at its end.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int held = ::open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
    if (::pipe(state_->wake) == 0) {
        for (const int fd : state_->wake) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    State* state = state_.get();
    state_->wake_on_stop.emplace(state_->interrupt.get_token(), [state] {
        if (state->wake[1] >= 0) {
            write_all(state->wake[1], "!");
        }
    });
    state_->signals = std::thread{[state] { state->take_signals(); }};
}

Terminal::~Terminal() {
    state_->closing = true;
    ::pthread_kill(state_->signals.native_handle(), SIGUSR2);
    state_->signals.join();
    state_->wake_on_stop.reset();
    for (const int fd : state_->wake) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::vector<std::string> Terminal::arguments(int argc, char* argv[]) const {
    return {argv + std::min(argc, 1), argv + argc};
}

std::stop_token Terminal::interrupt() const {
    return state_->interrupt.get_token();
}

int Terminal::interrupt_status() const {
    const int status = state_->status;
    return status != 0 ? status : 128 + SIGINT;
}

int Terminal::stop_signal() const {
    const int status = state_->status;
    return status != 0 ? status - 128 : 0;
}

int end_process(int status, int stop_signal) {
    if (stop_signal == 0 || status != 128 + stop_signal) {
        return status;
    }
    // Ended by the signal itself, so that a shell running the program in a loop sees it die of
    // the signal and stops as well; the shell still reports 128 + its number. A Ctrl+\ would
    // leave a core that holds the password: none is written.
    if (stop_signal == SIGQUIT) {
#ifdef __linux__
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    std::signal(stop_signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, stop_signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(stop_signal);
    return status;
}

ReadResult Terminal::read_line(std::size_t limit) {
    return read_bounded_line(limit, [this](char& c) {
        if (const ReadEnd waited = state_->wait_for_input(); waited != ReadEnd::line) {
            return waited;
        }
        const int got = state_->read_byte(c);
        return got < 0 ? ReadEnd::failed : got == 0 ? ReadEnd::end_of_input : ReadEnd::line;
    });
}

ReadResult Terminal::read_secret(const std::string& prompt, std::size_t limit) {
    termios saved{};
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
        return {ReadEnd::no_terminal, {}};
    }
    // Byte by byte, without the terminal's line editing: what is typed is in hand at once, so
    // a Ctrl+Z, which empties the terminal's line, loses nothing of it.
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    silent.c_lflag |= ISIG;
    silent.c_cc[VMIN] = 1;
    silent.c_cc[VTIME] = 0;
    {
        // Silent before the prompt shows: what is typed the moment it appears is not echoed.
        const std::lock_guard lock{state_->tty};
        state_->saved = saved;
        state_->silent = silent;
        state_->prompt = prompt;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        write_all(STDERR_FILENO, prompt);
    }
    ReadResult result{ReadEnd::line, {}};
    for (;;) {
        if (const ReadEnd waited = state_->wait_for_input(); waited != ReadEnd::line) {
            result = {waited, {}};
            break;
        }
        char c = 0;
        const int got = state_->read_byte(c);
        if (got <= 0) {
            result = {got == 0 ? ReadEnd::end_of_input : ReadEnd::failed, {}};
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') {
            break;
        }
        if (byte == saved.c_cc[VEOF]) {
            if (result.text.empty()) {
                result.end = ReadEnd::end_of_input;
                break;
            }
            continue;  // as the terminal's own line editing does, mid-line it ends nothing
        }
        if (byte == saved.c_cc[VERASE] || byte == 0x7F || byte == 0x08) {
            erase_last(result.text);
            continue;
        }
        if (byte == saved.c_cc[VKILL]) {
            result.text.clear();
            continue;
        }
        result.text += c;
        if (result.text.size() > limit) {
            result = {ReadEnd::too_long, {}};
            break;
        }
    }
    {
        // Given back on every way out; what is still unread (the rest of a long line) is
        // dropped rather than left for the shell.
        const std::lock_guard lock{state_->tty};
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        state_->saved.reset();
        write_all(STDERR_FILENO, "\n");
    }
    if (result.end != ReadEnd::line) {
        result.text.clear();
    }
    return result;
}

bool Terminal::write_standard(bool error, std::string_view text) {
    return write_all(error ? STDERR_FILENO : STDOUT_FILENO, text);
}

}  // namespace zinth::cli
