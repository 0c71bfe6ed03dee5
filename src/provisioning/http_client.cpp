#include "provisioning/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace zinth {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool global_init() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// When the connection was made, or nothing while it is still being made.
std::optional<Clock::time_point> connected_at(CURL* h, Clock::time_point start) {
    curl_off_t connect_us = 0;
    if (curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us) != CURLE_OK || connect_us <= 0) {
        return std::nullopt;
    }
    return start + std::chrono::microseconds{connect_us};
}

// Runs the prepared request to its end, bounding the connection and the answer each on its
// own. libcurl's time-outs know only the connection and the whole exchange, so the handle is
// driven here, step by step, with the answer's bound checked at every wake-up; the call still
// returns only when the exchange is over.
CURLcode run(CURL* h, HttpTimeouts timeouts, std::string& timed_out) {
    MultiHandle multi{curl_multi_init()};
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    const auto start = Clock::now();
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg* message = curl_multi_info_read(multi.get(), &left);
            result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                        : CURLE_RECV_ERROR;
            break;
        }
        const auto connected = connected_at(h, start);
        if (connected) {
            const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - *connected);
            if (waited >= timeouts.answer) {
                timed_out = "Operation timed out after " + std::to_string(waited.count()) +
                            " milliseconds waiting for the answer";
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
        }
        // Sleep until the socket stirs or the nearer bound is due (libcurl wakes itself for
        // the connection's).
        const auto due = connected ? *connected + timeouts.answer : start + timeouts.connect;
        const auto wait = std::chrono::ceil<milliseconds>(due - Clock::now());
        curl_multi_poll(multi.get(), nullptr, 0,
                        static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 1, 1000)),
                        nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    return result;
}

// Runs one prepared request. `configure` sets the method-specific options.
template <typename Configure>
HttpResult perform(const std::string& url, HttpTimeouts timeouts, Configure&& configure) {
    if (!global_init()) {
        return {false, 0, "the HTTP library could not be initialised"};
    }
    CurlHandle curl{curl_easy_init()};
    if (!curl) {
        return {false, 0, "the HTTP library could not create a request"};
    }
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // the settings must reach the device itself
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((timeouts.connect + timeouts.answer).count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
    configure(h);

    std::string timed_out;
    const CURLcode code = run(h, timeouts, timed_out);
    if (code != CURLE_OK) {
        if (!timed_out.empty()) {
            return {false, 0, timed_out};
        }
        return {false, 0, error[0] != '\0' ? std::string{error} : curl_easy_strerror(code)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return {true, status, {}};
}

}  // namespace

std::string device_url(std::string_view address, std::uint16_t port, std::string_view path) {
    std::string url = "http://";
    url += address;
    if (port != 80) {
        url += ':';
        url += std::to_string(port);
    }
    url += path;
    return url;
}

HttpResult http_get(const std::string& url, HttpTimeouts timeouts) {
    return perform(url, timeouts, [](CURL* h) { curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); });
}

HttpResult http_post_form(const std::string& url, std::string_view form_body,
                          HttpTimeouts timeouts) {
    // Content-Type names the form encoding; an empty "Expect:" stops libcurl from holding a
    // long body back for a "100 Continue" that a small device never sends.
    HeaderList headers{
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded")};
    if (headers) {
        curl_slist_append(headers.get(), "Expect:");  // appends in place; the head stays
    }
    return perform(url, timeouts, [&](CURL* h) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form_body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    });
}

}  // namespace zinth
