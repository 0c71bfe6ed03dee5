#pragma once

// The process's side of zinth-provision: its console or terminal, its standard streams and
// the signals (or console events) that stop it. One small interface, with one source file
// per platform.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zinth::cli {

enum class ReadEnd {
    line,          // a whole line, in `text`, without its line ending
    end_of_input,  // nothing more to read (Ctrl+D, Ctrl+Z at the start of a line, EOF)
    too_long,      // the line went past its limit; the rest is left unread
    interrupted,   // the interrupt source fired while waiting
    no_terminal,   // a secret was asked for, with no terminal to ask on
    failed,        // the read itself failed
};

struct ReadResult {
    ReadEnd end = ReadEnd::failed;
    std::string text;  // as read, in UTF-8
};

// Made once, first thing in main, before any other thread starts: on POSIX it blocks the
// stop signals in every thread to come and takes them in one thread of its own.
class Terminal {
  public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The program's arguments in UTF-8, its name left out.
    std::vector<std::string> arguments(int argc, char* argv[]) const;

    // Requested on SIGINT, SIGTERM, SIGHUP or SIGQUIT (Ctrl+C or Ctrl+Break on Windows).
    std::stop_token interrupt() const;
    // The exit status for what stopped the program: 128 + the signal's number (130 for Ctrl+C).
    int interrupt_status() const;
    // The signal that stopped the program, or 0 (always 0 on Windows).
    int stop_signal() const;

    // One line of standard input, at most `limit` bytes before its line ending.
    ReadResult read_line(std::size_t limit);
    // One line typed at a prompt that does not echo it; the terminal is given back as it was
    // on every way out, and a suspension (Ctrl+Z) shows nothing of what is typed either.
    ReadResult read_secret(const std::string& prompt, std::size_t limit);

    // False when the text could not be written whole.
    bool out(std::string_view text) { return write_standard(false, text); }
    bool err(std::string_view text) { return write_standard(true, text); }

    struct State;

  private:
    // Standard output, or standard error when `error` is true: the one part that differs.
    static bool write_standard(bool error, std::string_view text);

    std::unique_ptr<State> state_;
};

// What main returns, once the terminal has been given back: `status`, or, when the program
// was stopped by a signal and `status` says so, the end of the process by that same signal.
int end_process(int status, int stop_signal);

}  // namespace zinth::cli
