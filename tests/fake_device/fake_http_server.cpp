/*
 * Plays scripted HTTP answers over a real IPv4 socket from one background thread. The constructor
 * listens before it starts that thread, which takes a connection, reads one request, records it,
 * runs the callback and acts out the behaviour set for its path. Scripts, records and the callback
 * are shared with the calling threads under one mutex. Waits watch an atomic stop flag, so the
 * destructor can join the thread.
 */
#include "fake_device/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace zinth::fake {

namespace {

// Bounds one poll in wait_readable, so a stop is noticed after about 50 ms even on a silent
// socket.
constexpr int kPollMs = 50;
// Tested before each read, so the buffer can exceed it by up to one 4096-byte chunk.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Texts of different length compare unequal. The casts matter because tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        // An unlisted status still gives a well-formed line, such as "HTTP/1.1 418 Status".
        default:
            return "Status";
    }
}

// Waits until the socket is readable, or the server stops. False on stop.
bool wait_readable(int fd, const std::atomic<bool>& stopping) {
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        // A hang-up or socket error counts as readable too; the recv or accept that follows
        // reports it.
        if (ready > 0) {
            return true;
        }
        // A signal only restarts the wait; any other poll failure ends it just as a stop does.
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and could end the whole test process.
        const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Expects the head without its closing blank line. "GET /a?b=1 HTTP/1.1" has spaces at 3 and 10,
// so the target is the 6 characters from position 4.
std::optional<RecordedRequest> parse_head(std::string_view head) {
    RecordedRequest request;
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
        return std::nullopt;
    }
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    request.version = request_line.substr(second_space + 1);

    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) {
            // The last header has no line break of its own; taking the rest also moves `at` past
            // the end, which stops the loop.
            end = head.size();
        }
        const std::string_view line = head.substr(at, end - at);
        const auto colon = line.find(':');
        // A line without a colon is skipped rather than failing the request.
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            request.headers.emplace_back(std::string{line.substr(0, colon)}, std::string{value});
        }
        at = end + 2;
    }
    return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// With port 0 the system chooses, and getsockname below supplies the number that port() returns.
FakeHttpServer::FakeHttpServer(std::string bind_address, std::uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) {
        throw std::runtime_error("cannot create a TCP socket");
    }
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        // The destructor does not run when a constructor throws, hence the close by hand just
        // before.
        throw std::runtime_error("cannot listen on TCP " + bind_address + ":" +
                                 std::to_string(port));
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
    // The order matters: the flag ends the thread's waits, and the socket is closed only after the
    // join, when nothing polls it any more.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void FakeHttpServer::set_behaviour(const std::string& path, HttpBehaviour behaviour) {
    const std::lock_guard lock{mutex_};
    behaviours_[path] = std::move(behaviour);
}

void FakeHttpServer::set_on_request(std::function<void(const RecordedRequest&)> on_request) {
    const std::lock_guard lock{mutex_};
    on_request_ = std::move(on_request);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    const std::lock_guard lock{mutex_};
    return requests_;
}

HttpBehaviour FakeHttpServer::behaviour_for(const std::string& target) const {
    const std::lock_guard lock{mutex_};
    // Scripts are keyed without the query: "/a?b=1" looks up "/a", and a target with no '?' is
    // used whole.
    const auto path = target.substr(0, target.find('?'));
    if (const auto found = behaviours_.find(path); found != behaviours_.end()) {
        return found->second;
    }
    HttpBehaviour not_found;
    not_found.status = 404;
    not_found.body = "Not Found";
    return not_found;
}

void FakeHttpServer::serve() {
    while (wait_readable(listener_, stopping_)) {
        const int client = ::accept(listener_, nullptr, nullptr);
        // A failed accept costs only that connection; the loop goes back to waiting.
        if (client < 0) {
            continue;
        }
        ++connections_;
        handle(client);
        ::close(client);
    }
}

// Each early return leaves the request unrecorded and unanswered, and serve() then closes the
// connection.
void FakeHttpServer::handle(int client) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char chunk[4096];
    auto read_more = [&]() {
        if (!wait_readable(client, stopping_)) {
            return false;
        }
        const auto got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(got));
        return true;
    };
    // Searches the whole buffer after each read, so a blank line split between two reads is still
    // found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes || !read_more()) {
            return;
        }
    }
    auto request = parse_head(std::string_view{data}.substr(0, head_end));
    if (!request) {
        return;
    }
    std::size_t body_length = 0;
    if (const auto length = request->header("Content-Length")) {
        std::size_t declared = 0;
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), declared);
        // The whole value must be a number that fits: "12x", "-1" or an overflowing length drops
        // the connection.
        if (error != std::errc{} || end != length->data() + length->size()) {
            return;
        }
        // A longer declared body is recorded only up to the cap.
        body_length = std::min(declared, kMaxBodyBytes);
    }
    const std::size_t body_start = head_end + 4;
    while (data.size() < body_start + body_length) {
        if (!read_more()) {
            return;
        }
    }
    // Bytes past the declared length are left out; without a Content-Length the body is empty.
    request->body = data.substr(body_start, body_length);
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    char peer_text[INET_ADDRSTRLEN] = {};
    if (::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
        ::inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof peer_text) != nullptr) {
        request->peer = peer_text;
    }
    // Copied before the callback runs, so a script changed there applies from the next request on.
    const HttpBehaviour behaviour = behaviour_for(request->target);
    std::function<void(const RecordedRequest&)> on_request;
    {
        const std::lock_guard lock{mutex_};
        // Recorded before answering, so a client that has its answer can already find its request
        // in requests().
        requests_.push_back(*request);
        // Copied so that it runs unlocked: a callback calling set_behaviour() or requests() would
        // otherwise deadlock on the mutex.
        on_request = on_request_;
    }
    if (on_request) {
        on_request(*request);
    }

    using Mode = HttpBehaviour::Mode;
    std::string answer = "HTTP/1.1 " + std::to_string(behaviour.status) + " " +
                         reason_phrase(behaviour.status) + "\r\n";
    if (!behaviour.location.empty()) {
        answer += "Location: " + behaviour.location + "\r\n";
    }
    answer +=
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(behaviour.body.size()) +
        "\r\nConnection: close\r\n\r\n" + behaviour.body;
    switch (behaviour.mode) {
        case Mode::respond:
            send_all(client, answer);
            break;
        case Mode::garbage:
            send_all(client, "\x01\x02 this is not an HTTP answer \xff\xfe\r\n\r\n");
            break;
        case Mode::close_silently:
            break;
        case Mode::reset: {
            // Lingering on with a zero timeout makes the close in serve() send a reset instead of
            // an orderly end.
            const linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
        case Mode::never_answer:
            // Hold the line until the client gives up or the server stops.
            while (read_more()) {
            }
            break;
        case Mode::drip:
            for (const char c : answer) {
                send_all(client, std::string_view{&c, 1});
                // The poll doubles as the pause between bytes: a timeout returns 0 and the next
                // byte goes out. At 1000 ms, a 100-byte answer takes about 100 seconds.
                pollfd p{client, POLLIN, 0};
                if (stopping_ ||
                    ::poll(&p, 1, static_cast<int>(behaviour.drip_interval.count())) != 0) {
                    break;  // the client hung up (or sent more), or the server stops
                }
            }
            break;
    }
}

}  // namespace zinth::fake
