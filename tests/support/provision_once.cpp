// One discovery and one send with the tool's real endpoints, for the tests that run it inside
// a private network: prints what discovery found and how long it took, then the outcome.
#include <chrono>
#include <cstdio>

#include "provisioning/discovery.h"
#include "provisioning/http_client.h"
#include "provisioning/send.h"

int main() {
    if (!zinth::initialise_http()) {
        std::puts("the HTTP library could not be set up");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto address = zinth::discover_device();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("found %s after %.3f s\n", address ? address->c_str() : "nothing", took);
    const auto outcome = zinth::send_to_device({"Home Net", "s3cret", "wallet-42", "http://pool.example/api"});
    std::printf("outcome %s\n", outcome.message.c_str());
    // The window's details, as its box would show them.
    std::printf("%s", zinth::record_text(outcome.record).c_str());
    return 0;
}
