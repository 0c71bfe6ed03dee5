#pragma once

// A minimal blocking HTTP client for talking to the device. The implementation uses libcurl;
// nothing of it shows here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zinth {

struct HttpResult {
    bool completed = false;  // an answer's complete final status line arrived
    long status = 0;
    std::string failure;  // what went wrong when not completed, never empty then
};

// Two bounds of one exchange: making the connection, and from then until the answer's
// status line. Together they also cap the whole exchange, so a device that drips its answer
// byte by byte cannot stretch it.
struct HttpTimeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds answer;
};

// The code of a status line: exactly "HTTP/1." and a digit, a blank, three digits, then a
// blank or the line's end (a line end of CR LF or LF is allowed); nothing for any other line.
std::optional<long> status_line_code(std::string_view line);

// Reads an answer's head one whole line at a time to its final status. Only the first line of
// an answer is its status line: of the first answer, and of each answer that follows an
// interim (1xx) answer's blank line. A header line is never one, whatever it reads like.
class StatusLineReader {
  public:
    enum class Verdict {
        more,            // read on
        final,           // status() holds the final answer's code
        no_status_line,  // the line that must be a status line is none: no answer
    };
    Verdict read(std::string_view line);
    long status() const { return status_; }

  private:
    bool at_status_line_ = true;
    long status_ = 0;
};

// Sets up the HTTP library for the whole process (loading it, where it is loaded at run time);
// the first call does it, any later one only says how it went. Each request calls it, so
// that a program which never sends never loads the library; call it up front to learn early
// that it cannot be set up (every request then fails, saying so).
bool initialise_http();
// Why the HTTP library cannot be set up (setting it up if no call has yet); empty when it is.
std::string http_setup_failure();

// "http://ADDRESS[:PORT]PATH", with the port left out when it is 80.
std::string device_url(std::string_view address, std::uint16_t port, std::string_view path);

// Redirects are not followed and no proxy is used: the request goes to the URL's host only.
// A complete final status line (see StatusLineReader) decides: the transfer stops
// there, so whatever the peer does with the rest of the head, the body or the connection
// afterwards makes no difference. A status line cut short, or none, is a failure. A stop request ends the
// exchange within kStopCheckInterval, as a failure.
HttpResult http_get(const std::string& url, HttpTimeouts timeouts, std::stop_token stop = {});
HttpResult http_post_form(const std::string& url, std::string_view form_body,
                          HttpTimeouts timeouts, std::stop_token stop = {});

}  // namespace zinth
