// A libcurl.so.4 that is not the one the programs need, found first through LD_LIBRARY_PATH:
// built with FAKE_CURL_INCOMPLETE it has a single function, else every function of an older
// release (7.80.0) that lacks an option each request sets.
#include <curl/curl.h>

extern "C" {

CURLcode curl_global_init(long) {
    return CURLE_OK;
}

#if !defined(FAKE_CURL_INCOMPLETE)
CURL* curl_easy_init() { return nullptr; }
void curl_easy_cleanup(CURL*) {}
CURLcode curl_easy_setopt(CURL*, CURLoption, ...) { return CURLE_UNKNOWN_OPTION; }
CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) { return CURLE_UNKNOWN_OPTION; }
const char* curl_easy_strerror(CURLcode) { return "an old libcurl"; }
CURLM* curl_multi_init() { return nullptr; }
CURLMcode curl_multi_cleanup(CURLM*) { return CURLM_OK; }
CURLMcode curl_multi_add_handle(CURLM*, CURL*) { return CURLM_OK; }
CURLMcode curl_multi_remove_handle(CURLM*, CURL*) { return CURLM_OK; }
CURLMcode curl_multi_perform(CURLM*, int*) { return CURLM_OK; }
CURLMcode curl_multi_poll(CURLM*, curl_waitfd[], unsigned int, int, int*) { return CURLM_OK; }
CURLMsg* curl_multi_info_read(CURLM*, int*) { return nullptr; }
const char* curl_multi_strerror(CURLMcode) { return "an old libcurl"; }
curl_slist* curl_slist_append(curl_slist*, const char*) { return nullptr; }
void curl_slist_free_all(curl_slist*) {}

curl_version_info_data* curl_version_info(CURLversion) {
    static curl_version_info_data data{};
    data.age = CURLVERSION_NOW;
    data.version = "7.80.0";
    data.version_num = 0x075000;
    return &data;
}
#endif
}
