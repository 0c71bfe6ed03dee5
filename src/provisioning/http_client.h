#pragma once

// A minimal blocking HTTP client for talking to the device. The implementation uses libcurl;
// nothing of it shows here.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zinth {

struct HttpResult {
    bool completed = false;  // an answer with a status line arrived
    long status = 0;
    std::string failure;  // what went wrong when not completed, never empty then
};

// "http://ADDRESS[:PORT]PATH", with the port left out when it is 80.
std::string device_url(std::string_view address, std::uint16_t port, std::string_view path);

// The time-out bounds the whole exchange, from connecting to the last byte of the answer.
// Redirects are not followed and no proxy is used: the request goes to the URL's host only.
// The answer's body is read and dropped.
HttpResult http_get(const std::string& url, std::chrono::milliseconds timeout);
HttpResult http_post_form(const std::string& url, std::string_view form_body,
                          std::chrono::milliseconds timeout);

}  // namespace zinth
