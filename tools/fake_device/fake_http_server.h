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

#include "fake_device/tcp_socket.h"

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
        // The status line and headers of a 1 GiB answer, then, as a device that resets itself
        // might:
        headers_then_reset,    // a TCP RST
        headers_then_silence,  // nothing more, the connection held open
        huge_body,             // the body, until the client leaves
        // `body` as the whole answer, byte for byte, with no head of the server's own; then:
        raw_then_close,    // an orderly close
        raw_then_reset,    // a TCP RST
        raw_then_silence,  // nothing more, the connection held open
    };
    Mode mode = Mode::respond;
    int status = 200;
    std::string body = "OK";
    std::string location;                 // sent as a Location header when not empty
    std::chrono::milliseconds delay{0};   // between reading the request and answering
    std::chrono::milliseconds drip_interval{1000};
};

// The usual scripts, by what they do.
HttpBehaviour answer(int status, std::string location = {});
HttpBehaviour answer_after(std::chrono::milliseconds delay, int status = 200);
HttpBehaviour misbehave(HttpBehaviour::Mode mode);
// `status`, and after its headers `mode` (one of the headers_then_… modes or huge_body).
HttpBehaviour after_headers(HttpBehaviour::Mode mode, int status = 200);
// `bytes` as they are, then `mode` (one of the raw_then_… modes).
HttpBehaviour raw_answer(std::string bytes, HttpBehaviour::Mode mode);

// The HTTP side of a device: a real TCP server, one connection at a time, that records every
// request it reads and answers as scripted per path. Unscripted paths get 404.
class FakeHttpServer {
  public:
    FakeHttpServer(std::string bind_address, std::uint16_t port);
    FakeHttpServer() : FakeHttpServer("127.0.0.1", 0) {}
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    void set_behaviour(const std::string& path, HttpBehaviour behaviour);
    // Connections are not taken for this long from now: the OS drops the attempts, and a
    // client's connect completes only with its first retried SYN after that (Linux retries
    // 1, 2, 3 ... s after the first try where its SYN timeouts are linear, else 1, 3, 7 ... s).
    // Call before the client connects.
    void stall_connections(std::chrono::milliseconds how_long);
    std::vector<RecordedRequest> requests() const;
    // Called on the server's thread for every request read, before it is answered.
    void set_on_request(std::function<void(const RecordedRequest&)> on_request);
    // How many connections were accepted, whether or not a request was read on them.
    int connections() const { return connections_; }

  private:
    void serve();
    // False while connections are stalled; ends a stall that is due.
    bool open_for_connections();
    std::optional<RecordedRequest> read_request(TcpStream& client);
    void answer_request(TcpStream& client, const HttpBehaviour& behaviour);
    HttpBehaviour behaviour_for(const std::string& target) const;
    // Sleeps for up to `wait`; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds wait) const;

    TcpListener listener_;
    mutable std::mutex mutex_;
    std::map<std::string, HttpBehaviour> behaviours_;
    std::vector<RecordedRequest> requests_;
    std::function<void(const RecordedRequest&)> on_request_;
    std::optional<TcpStream> stall_filler_;  // the queued connection that fills the backlog
    std::chrono::steady_clock::time_point stalled_until_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zinth::fake
