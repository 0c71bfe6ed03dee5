// Wall time of one send_to_device against a device on loopback that answers at once, and the
// time it takes to give up when nothing answers. Prints medians of a few runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fake_device/fake_device.h"
#include "provisioning/http_client.h"
#include "provisioning/send.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    zinth::initialise_http();
    const zinth::DeviceSettings settings{"Home Net", "p&ss w0rd", "wallet-42", "http://s/"};
    std::vector<double> found;
    {
        zinth::fake::FakeUdpResponder udp;
        zinth::fake::FakeHttpServer http;
        http.set_behaviour("/connect", {});
        const auto endpoints = zinth::fake::loopback_endpoints(udp.port(), http.port());
        for (int i = 0; i < 21; ++i) {
            found.push_back(time_ms([&] { zinth::send_to_device(settings, endpoints); }));
        }
    }
    std::vector<double> nobody;
    {
        zinth::fake::FakeUdpResponder silent{{.replies = {}}};
        const zinth::fake::ClosedTcpPort closed;
        const auto endpoints = zinth::fake::loopback_endpoints(silent.port(), closed.port());
        for (int i = 0; i < 3; ++i) {
            nobody.push_back(time_ms([&] { zinth::send_to_device(settings, endpoints); }));
        }
    }
    std::printf("send_delivered_ms %.2f\nsend_not_found_ms %.1f\n", median(found), median(nobody));
    return 0;
}
