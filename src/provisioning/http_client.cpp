#include "provisioning/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zinth {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool global_init() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Runs one prepared request. `configure` sets the method-specific options.
template <typename Configure>
HttpResult perform(const std::string& url, std::chrono::milliseconds timeout,
                   Configure&& configure) {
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
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
    configure(h);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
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

HttpResult http_get(const std::string& url, std::chrono::milliseconds timeout) {
    return perform(url, timeout, [](CURL* h) { curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); });
}

HttpResult http_post_form(const std::string& url, std::string_view form_body,
                          std::chrono::milliseconds timeout) {
    // Content-Type names the form encoding; an empty "Expect:" stops libcurl from holding a
    // long body back for a "100 Continue" that a small device never sends.
    HeaderList headers{
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded")};
    if (headers) {
        curl_slist_append(headers.get(), "Expect:");  // appends in place; the head stays
    }
    return perform(url, timeout, [&](CURL* h) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form_body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    });
}

}  // namespace zinth
