#pragma once

// A minimal blocking HTTP client for talking to the device. The implementation uses libcurl;
// nothing of it shows here.

#include <chrono>
#include <cstdint>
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

// Sets up the HTTP library for the whole process (loading it, where it is loaded at run time);
// the first call does it, any later one only says how it went. Each request calls it, so
// that a program which never sends never loads the library; call it up front to learn early
// that it cannot be set up (every request then fails, saying so).
bool initialise_http();

// "http://ADDRESS[:PORT]PATH", with the port left out when it is 80.
std::string device_url(std::string_view address, std::uint16_t port, std::string_view path);

// Redirects are not followed and no proxy is used: the request goes to the URL's host only.
// A complete final status line ("HTTP/1.x NNN", NNN at least 200) decides: the transfer stops
// there, so whatever the peer does with the rest of the head, the body or the connection
// afterwards makes no difference. A status line cut short, or none, is a failure. A stop request ends the
// exchange within kStopCheckInterval, as a failure.
HttpResult http_get(const std::string& url, HttpTimeouts timeouts, std::stop_token stop = {});
HttpResult http_post_form(const std::string& url, std::string_view form_body,
                          HttpTimeouts timeouts, std::stop_token stop = {});

}  // namespace zinth
