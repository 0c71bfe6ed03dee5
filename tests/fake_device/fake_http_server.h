#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zinth::fake {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    std::string peer;  // the client's address

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// How the server treats a request for one path.
struct HttpBehaviour {
    enum class Mode {
        respond,         // a normal answer with `status` and `body`
        garbage,         // bytes that are not HTTP
        close_silently,  // close the connection without a word
        reset,           // abort the connection (TCP RST)
        never_answer,    // keep the connection open and say nothing
        drip,            // a valid answer, one byte every `drip_interval`
    };
    Mode mode = Mode::respond;
    int status = 200;
    std::string body = "OK";
    std::string location;  // sent as a Location header when not empty
    std::chrono::milliseconds drip_interval{1000};
};

// The HTTP side of a device: a real TCP server, one connection at a time, that records every
// request it reads and answers as scripted per path. Unscripted paths get 404.
class FakeHttpServer {
  public:
    FakeHttpServer(std::string bind_address, std::uint16_t port);
    FakeHttpServer() : FakeHttpServer("127.0.0.1", 0) {}
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    void set_behaviour(const std::string& path, HttpBehaviour behaviour);
    std::vector<RecordedRequest> requests() const;
    // Called on the server's thread for every request read, before it is answered.
    void set_on_request(std::function<void(const RecordedRequest&)> on_request);
    // How many connections were accepted, whether or not a request was read on them.
    int connections() const { return connections_; }

  private:
    void serve();
    void handle(int client);
    HttpBehaviour behaviour_for(const std::string& target) const;

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, HttpBehaviour> behaviours_;
    std::vector<RecordedRequest> requests_;
    std::function<void(const RecordedRequest&)> on_request_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zinth::fake
