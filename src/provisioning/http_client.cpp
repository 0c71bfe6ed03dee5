#include "provisioning/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#if defined(ZINTH_CURL_AT_RUN_TIME)
#include <dlfcn.h>
#endif

#include "provisioning/constants.h"

namespace zinth {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's functions as the client calls them. Where libcurl is loaded at run time (Linux),
// it and the TLS libraries it brings are mapped only once a first request is made: the
// window, which may never send, does not carry them. Elsewhere they are the linked ones.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

#if defined(ZINTH_CURL_AT_RUN_TIME)
// The first with CURLOPT_PROTOCOLS_STR.
constexpr unsigned int kOldestCurl = 0x075500;

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Why loading failed, for every request to say; empty once it is loaded.
std::string load_curl(CurlApi& api) {
    void* library = dlopen(ZINTH_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return std::string{"the HTTP library could not be loaded: "} +
               (why != nullptr ? why : ZINTH_CURL_SONAME);
    }
    const bool all = look_up(library, "curl_global_init", api.global_init) &&
                     look_up(library, "curl_easy_init", api.easy_init) &&
                     look_up(library, "curl_easy_cleanup", api.easy_cleanup) &&
                     look_up(library, "curl_easy_setopt", api.easy_setopt) &&
                     look_up(library, "curl_easy_getinfo", api.easy_getinfo) &&
                     look_up(library, "curl_easy_strerror", api.easy_strerror) &&
                     look_up(library, "curl_multi_init", api.multi_init) &&
                     look_up(library, "curl_multi_cleanup", api.multi_cleanup) &&
                     look_up(library, "curl_multi_add_handle", api.multi_add_handle) &&
                     look_up(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                     look_up(library, "curl_multi_perform", api.multi_perform) &&
                     look_up(library, "curl_multi_poll", api.multi_poll) &&
                     look_up(library, "curl_multi_info_read", api.multi_info_read) &&
                     look_up(library, "curl_multi_strerror", api.multi_strerror) &&
                     look_up(library, "curl_slist_append", api.slist_append) &&
                     look_up(library, "curl_slist_free_all", api.slist_free_all);
    if (!all) {
        return "the HTTP library " ZINTH_CURL_SONAME " lacks a function this program needs";
    }
    // An older libcurl has every function but refuses an option each request sets.
    decltype(&::curl_version_info) version_info = nullptr;
    const curl_version_info_data* version =
        look_up(library, "curl_version_info", version_info) ? version_info(CURLVERSION_NOW) : nullptr;
    if (version == nullptr || version->version_num < kOldestCurl) {
        return std::string{"the HTTP library " ZINTH_CURL_SONAME " is version "} +
               (version != nullptr && version->version != nullptr ? version->version : "unknown") +
               "; this program needs 7.85.0 or later";
    }
    return {};
}
#else
std::string load_curl(CurlApi& api) {
    api = {&::curl_global_init,      &::curl_easy_init,          &::curl_easy_cleanup,
           &::curl_easy_setopt,      &::curl_easy_getinfo,       &::curl_easy_strerror,
           &::curl_multi_init,       &::curl_multi_cleanup,      &::curl_multi_add_handle,
           &::curl_multi_remove_handle, &::curl_multi_perform,   &::curl_multi_poll,
           &::curl_multi_info_read,  &::curl_multi_strerror,     &::curl_slist_append,
           &::curl_slist_free_all};
    return {};
}
#endif

CurlApi curl_api;
// Set once by initialise_http(): empty when the library is ready, else why it is not.
std::string not_ready = "the HTTP library is not set up";
std::once_flag set_up;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_api.easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_api.multi_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_api.slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The options of one request, set one by one; the first that the library refuses is kept.
class Options {
  public:
    explicit Options(CURL* handle) : handle_(handle) {}
    template <typename Value>
    void set(CURLoption option, Value value) {
        if (refused_ == CURLE_OK) {
            refused_ = curl_api.easy_setopt(handle_, option, value);
        }
    }
    CURLcode refused() const { return refused_; }

  private:
    CURL* handle_;
    CURLcode refused_ = CURLE_OK;
};

// What the answer said, read as its header lines arrive.
struct Answer {
    StatusLineReader reader;
    std::optional<long> status;  // set once a final answer's status line is complete
    bool no_status_line = false;
};

// A final (not 1xx) status line is all that matters, whatever follows it: returning short
// stops the transfer right there, before the rest of the head or any of the body. A device
// that resets itself on taking the settings may close, reset or fall silent at any point after
// it; a status line cut short, or none, is no answer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t length = size * count;
    const std::string_view line{data, length};
    // Only a line that has its end is complete; libcurl hands over whole lines.
    if (line.empty() || line.back() != '\n') {
        return length;
    }
    switch (answer->reader.read(line)) {
        case StatusLineReader::Verdict::more:
            return length;
        case StatusLineReader::Verdict::final:
            answer->status = answer->reader.status();
            return 0;
        case StatusLineReader::Verdict::no_status_line:
            answer->no_status_line = true;
            return 0;
    }
    return 0;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// When the connection was made, or nothing while it is still being made.
std::optional<Clock::time_point> connected_at(CURL* h, Clock::time_point start) {
    curl_off_t connect_us = 0;
    if (curl_api.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us) != CURLE_OK || connect_us <= 0) {
        return std::nullopt;
    }
    return start + std::chrono::microseconds{connect_us};
}

// Runs the prepared request until its answer's status line is in, bounding the connection and
// the answer each on its own. libcurl's time-outs know only the connection and the whole
// exchange, so the handle is driven here, step by step, with the answer's bound and the stop
// request checked at every wake-up. An empty result means the exchange ended without a failure
// of its own; whether it brought a status is the answer's to say.
std::string run(CURL* h, HttpTimeouts timeouts, const Answer& answer, const char* error,
                const std::stop_token& stop) {
    MultiHandle multi{curl_api.multi_init()};
    if (!multi) {
        return "the HTTP library could not start a transfer";
    }
    if (const CURLMcode added = curl_api.multi_add_handle(multi.get(), h); added != CURLM_OK) {
        return curl_api.multi_strerror(added);
    }
    const auto detach = [&](std::string result) {
        curl_api.multi_remove_handle(multi.get(), h);
        return result;
    };
    const auto start = Clock::now();
    for (;;) {
        if (stop.stop_requested()) {
            return detach("cancelled");
        }
        int running = 0;
        if (const CURLMcode performed = curl_api.multi_perform(multi.get(), &running);
            performed != CURLM_OK) {
            return detach(curl_api.multi_strerror(performed));
        }
        if (answer.status) {
            return detach({});
        }
        if (answer.no_status_line) {
            return detach("the answer had no HTTP status line");
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg* message = curl_api.multi_info_read(multi.get(), &left);
            const CURLcode result = message != nullptr && message->msg == CURLMSG_DONE
                                        ? message->data.result
                                        : CURLE_RECV_ERROR;
            if (result == CURLE_OK) {
                return detach({});
            }
            return detach(error[0] != '\0' ? std::string{error} : curl_api.easy_strerror(result));
        }
        const auto connected = connected_at(h, start);
        if (connected) {
            const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - *connected);
            if (waited >= timeouts.answer) {
                return detach("Operation timed out after " + std::to_string(waited.count()) +
                              " milliseconds waiting for the answer");
            }
        }
        // The whole exchange's bound is kept here, after the read, and not given to libcurl:
        // libcurl looks at its own before it reads, so after a wake-up that came late (a
        // machine too busy to run this, a suspended laptop) it would drop an answer that is
        // already in.
        if (const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            took >= timeouts.connect + timeouts.answer) {
            return detach("Operation timed out after " + std::to_string(took.count()) + " milliseconds");
        }
        // Sleep until the socket stirs, the nearer bound is due (libcurl wakes itself for the
        // connection's) or it is time to look at the stop request again.
        const auto due = connected ? *connected + timeouts.answer : start + timeouts.connect;
        const auto wait = std::chrono::ceil<milliseconds>(due - Clock::now());
        const auto wait_ms = std::clamp<milliseconds::rep>(wait.count(), 1, kStopCheckInterval.count());
        if (const CURLMcode polled =
                curl_api.multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
            polled != CURLM_OK) {
            return detach(curl_api.multi_strerror(polled));
        }
    }
}

// Runs one prepared request. `configure` sets the method-specific options.
template <typename Configure>
HttpResult perform(const std::string& url, HttpTimeouts timeouts, const std::stop_token& stop,
                   Configure&& configure) {
    if (!initialise_http()) {
        return {false, 0, not_ready};
    }
    CurlHandle curl{curl_api.easy_init()};
    if (!curl) {
        return {false, 0, "the HTTP library could not create a request"};
    }
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    Answer answer;
    Options options{h};
    options.set(CURLOPT_ERRORBUFFER, error);
    options.set(CURLOPT_URL, url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http");
    options.set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    options.set(CURLOPT_PROXY, "");  // the settings must reach the device itself
    options.set(CURLOPT_FOLLOWLOCATION, 0L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    // libcurl's connection bound holds a connection made just before a late wake-up; the
    // answer's and the whole exchange's are run()'s.
    options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    options.set(CURLOPT_HEADERFUNCTION, &on_header);
    options.set(CURLOPT_HEADERDATA, &answer);
    options.set(CURLOPT_WRITEFUNCTION, &discard_body);
    configure(options);
    if (options.refused() != CURLE_OK) {
        return {false, 0, curl_api.easy_strerror(options.refused())};
    }

    if (std::string failure = run(h, timeouts, answer, error, stop); !failure.empty()) {
        return {false, 0, std::move(failure)};
    }
    if (!answer.status) {
        // The exchange ended in order but never with an HTTP/1.x status line.
        return {false, 0, "the answer had no HTTP status line"};
    }
    return {true, *answer.status, {}};
}

}  // namespace

std::optional<long> status_line_code(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
    }
    constexpr std::string_view kVersion = "HTTP/1.";
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < kVersion.size() + 5 || !line.starts_with(kVersion) || !digit(line[7]) ||
        line[8] != ' ' || !digit(line[9]) || !digit(line[10]) || !digit(line[11]) ||
        (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    return (line[9] - '0') * 100L + (line[10] - '0') * 10L + (line[11] - '0');
}

StatusLineReader::Verdict StatusLineReader::read(std::string_view line) {
    if (!at_status_line_) {
        // Inside an interim answer's head: its blank line ends it, and the next answer begins.
        at_status_line_ = line == "\r\n" || line == "\n";
        return Verdict::more;
    }
    const auto code = status_line_code(line);
    // A code under 100 is neither an interim nor a final answer.
    if (!code || *code < 100) {
        return Verdict::no_status_line;
    }
    if (*code < 200) {
        at_status_line_ = false;
        return Verdict::more;
    }
    status_ = *code;
    return Verdict::final;
}

bool initialise_http() {
    std::call_once(set_up, [] {
        not_ready = load_curl(curl_api);
        if (not_ready.empty() && curl_api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            not_ready = "the HTTP library could not be set up";
        }
    });
    return not_ready.empty();
}

std::string http_setup_failure() {
    return initialise_http() ? std::string{} : not_ready;
}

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

HttpResult http_get(const std::string& url, HttpTimeouts timeouts, std::stop_token stop) {
    return perform(url, timeouts, stop, [](Options& options) { options.set(CURLOPT_HTTPGET, 1L); });
}

HttpResult http_post_form(const std::string& url, std::string_view form_body,
                          HttpTimeouts timeouts, std::stop_token stop) {
    if (!initialise_http()) {
        return {false, 0, not_ready};
    }
    // Content-Type names the form encoding; an empty "Expect:" stops libcurl from holding a
    // long body back for a "100 Continue" that a small device never sends.
    HeaderList headers{
        curl_api.slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded")};
    if (!headers || curl_api.slist_append(headers.get(), "Expect:") == nullptr) {
        return {false, 0, "the HTTP library could not build the request's headers"};
    }
    return perform(url, timeouts, stop, [&](Options& options) {
        options.set(CURLOPT_POST, 1L);
        options.set(CURLOPT_POSTFIELDS, form_body.data());
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body.size()));
        options.set(CURLOPT_HTTPHEADER, headers.get());
    });
}

}  // namespace zinth
