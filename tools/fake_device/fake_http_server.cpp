/*
 * Runs an HTTP server on a thread of its own that gives scripted answers, broken ones included,
 * and records what it was asked. The constructor starts serve(), which takes one connection at a
 * time: read a request, look up the behaviour for its path, record it, call the callback, answer.
 * A slow answer therefore holds up the next client. Other threads set behaviours and read the
 * record under mutex_. Waits are cut into short slices, so that the destructor's stopping_ flag is
 * noticed and the thread can be joined.
 */
#include "fake_device/fake_http_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zinth::fake {

namespace {

using namespace std::chrono_literals;

// The slice in which waits look at stopping_ again; a longer one makes the destructor slower.
constexpr auto kPoll = 50ms;
// Checked before each read, so the data may exceed it by up to one chunk of 4096 bytes.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// 1 GiB, 1073741824 bytes. huge_body really sends that much; the headers_then modes just announce
// it.
constexpr std::uint64_t kHugeBodyBytes = std::uint64_t{1} << 30U;

// The form of std::equal with both ends also compares the lengths, so a prefix does not match. The
// casts are needed because tolower is undefined for negative values.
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
        default:
            // Any other code still gets a well-formed status line, such as "204 Status".
            return "Status";
    }
}

// Takes the head without its closing blank line. For "POST /connect HTTP/1.1" the spaces are at 4
// and 13, so the target is the 8 characters from 5. Fewer than two spaces give nullopt.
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
            // The last header has no line break of its own, as the caller cut it off; at then
            // moves past the end and the loop stops.
            end = head.size();
        }
        const std::string_view line = head.substr(at, end - at);
        const auto colon = line.find(':');
        // A line without a colon is skipped and does not fail the request.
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

// A missing header means no body. A value that is not entirely a number, such as "12abc", or that
// overflows gives nullopt, and read_request() then drops the connection.
std::optional<std::size_t> content_length(const RecordedRequest& request) {
    const auto length = request.header("Content-Length");
    if (!length) {
        return 0;
    }
    std::size_t declared = 0;
    const auto [end, error] =
        std::from_chars(length->data(), length->data() + length->size(), declared);
    if (error != std::errc{} || end != length->data() + length->size()) {
        return std::nullopt;
    }
    // A larger body is cut to its first 16 MiB, not refused.
    return std::min(declared, kMaxBodyBytes);
}

}  // namespace

// An empty location leaves the Location header out of the answer.
HttpBehaviour answer(int status, std::string location) {
    HttpBehaviour b;
    b.status = status;
    b.location = std::move(location);
    return b;
}

// The wait comes after the request has been read and recorded, and before the first byte of the
// answer.
HttpBehaviour answer_after(std::chrono::milliseconds delay, int status) {
    HttpBehaviour b = answer(status);
    b.delay = delay;
    return b;
}

HttpBehaviour misbehave(HttpBehaviour::Mode mode) {
    HttpBehaviour b;
    b.mode = mode;
    return b;
}

// The status goes into the head that is sent before the connection goes wrong.
HttpBehaviour after_headers(HttpBehaviour::Mode mode, int status) {
    HttpBehaviour b = answer(status);
    b.mode = mode;
    return b;
}

// The bytes travel in body, and the raw modes send them with no head added, so they must hold
// their own status line if the client is to see one.
HttpBehaviour raw_answer(std::string bytes, HttpBehaviour::Mode mode) {
    HttpBehaviour b;
    b.mode = mode;
    b.body = std::move(bytes);
    return b;
}

// Ignores case in the name; when a header is repeated, the first one counts.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The thread may use the other members at once, so the class must declare thread_ after those that
// serve() needs.
FakeHttpServer::FakeHttpServer(std::string bind_address, std::uint16_t port)
    : listener_(bind_address, port), thread_([this] { serve(); }) {}

// Joins before any member is destroyed, as serve() uses them until it returns.
FakeHttpServer::~FakeHttpServer() {
    stopping_ = true;
    thread_.join();
}

// Holds for requests looked up from now on; an answer already under way keeps its own copy.
void FakeHttpServer::set_behaviour(const std::string& path, HttpBehaviour behaviour) {
    const std::lock_guard lock{mutex_};
    behaviours_[path] = std::move(behaviour);
}

void FakeHttpServer::stall_connections(std::chrono::milliseconds how_long) {
    // Held during the connect as well, so that serve() cannot accept the filler as a client before
    // stall_filler_ is set.
    const std::lock_guard lock{mutex_};
    // With no room in the queue and one connection waiting in it, the OS drops every SYN.
    listener_.set_backlog(0);
    auto filler = TcpStream::connect("127.0.0.1", listener_.port(), 1s);
    if (auto* stream = std::get_if<TcpStream>(&filler)) {
        stall_filler_.emplace(std::move(*stream));
    }
    stalled_until_ = std::chrono::steady_clock::now() + how_long;
}

// The callback runs on the server thread, and the answer waits until it returns.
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
    // Behaviours are keyed by path alone: "/connect?x=1" finds "/connect".
    const auto path = target.substr(0, target.find('?'));
    if (const auto found = behaviours_.find(path); found != behaviours_.end()) {
        return found->second;
    }
    HttpBehaviour not_found = answer(404);
    not_found.body = "Not Found";
    return not_found;
}

// Sleeps in slices: 120 ms become 50, 50 and 20. True means the full time has passed, false that
// the server is stopping and the caller should give up.
bool FakeHttpServer::pause(std::chrono::milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stopping_) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= 0ms) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPoll));
    }
    return false;
}

// Whether serve() may accept. The first call after a stall has run out also clears the stall away.
bool FakeHttpServer::open_for_connections() {
    const std::lock_guard lock{mutex_};
    if (!stall_filler_) {
        return true;
    }
    if (std::chrono::steady_clock::now() < stalled_until_) {
        return false;
    }
    // Take the filler off the queue, and make room for the retried attempts.
    listener_.accept();
    stall_filler_.reset();
    listener_.set_backlog(16);
    return true;
}

void FakeHttpServer::serve() {
    while (!stopping_) {
        if (!open_for_connections()) {
            pause(kPoll);
            continue;
        }
        // Waits without the lock, so that the setters and requests() are not held up meanwhile.
        if (!listener_.wait_readable(kPoll)) {
            continue;
        }
        std::optional<TcpStream> client;
        {
            // A stall may have begun while waiting: its filler is no client.
            const std::lock_guard lock{mutex_};
            if (!stall_filler_) {
                client = listener_.accept();
            }
        }
        if (!client) {
            continue;
        }
        // Counted before anything is read, so a client that sends no usable request counts too.
        ++connections_;
        if (auto request = read_request(*client)) {
            // Looked up before the callback runs: a behaviour set from within the callback applies
            // to the next request.
            const HttpBehaviour behaviour = behaviour_for(request->target);
            std::function<void(const RecordedRequest&)> on_request;
            {
                const std::lock_guard lock{mutex_};
                // Recorded before the answer, so a client that has its answer can rely on finding
                // the request in requests().
                requests_.push_back(*request);
                on_request = on_request_;
            }
            if (on_request) {
                // Called on a copy with the lock released, because the callback may itself call
                // requests() or set_behaviour(), which take the lock.
                on_request(*request);
            }
            answer_request(*client, behaviour);
        }
    }
}

// Gathers one request from however many pieces TCP delivers. nullopt means that the client left,
// the server is stopping or the head was unusable; serve() then answers nothing.
std::optional<RecordedRequest> FakeHttpServer::read_request(TcpStream& client) {
    std::string data;
    char chunk[4096];
    auto read_more = [&] {
        // There is no time limit for a silent client: it occupies the server until it sends,
        // leaves or the server stops.
        while (!client.wait_readable(kPoll)) {
            if (stopping_) {
                return false;
            }
        }
        const auto got = client.receive(chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(got));
        return true;
    };
    std::size_t head_end = 0;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes || !read_more()) {
            return std::nullopt;
        }
    }
    auto request = parse_head(std::string_view{data}.substr(0, head_end));
    const auto body_length = request ? content_length(*request) : std::nullopt;
    if (!body_length) {
        return std::nullopt;
    }
    // Skips the four bytes of the blank line. The last read may already have brought part of the
    // body, so the loop asks just for what is still lacking.
    const std::size_t body_start = head_end + 4;
    while (data.size() < body_start + *body_length) {
        if (!read_more()) {
            return std::nullopt;
        }
    }
    request->body = data.substr(body_start, *body_length);
    request->peer = client.peer_address();
    return request;
}

void FakeHttpServer::answer_request(TcpStream& client, const HttpBehaviour& behaviour) {
    // The delay applies to each mode, also to those that send nothing.
    if (!pause(behaviour.delay)) {
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(behaviour.status) + " " +
                         reason_phrase(behaviour.status) + "\r\n";
    if (!behaviour.location.empty()) {
        answer += "Location: " + behaviour.location + "\r\n";
    }
    answer +=
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(behaviour.body.size()) +
        "\r\nConnection: close\r\n\r\n" + behaviour.body;

    using Mode = HttpBehaviour::Mode;
    // The head of a 1 GiB answer, for the modes that do something else after it.
    const std::string long_head = "HTTP/1.1 " + std::to_string(behaviour.status) + " " +
                                  reason_phrase(behaviour.status) +
                                  "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  std::to_string(kHugeBodyBytes) + "\r\n\r\n";
    // Says nothing more until the client gives up or the server stops.
    const auto hold_line = [&] {
        char sink[256];
        while (!stopping_) {
            // What the client still sends is read and thrown away; a result of zero or less means
            // it has gone.
            if (client.wait_readable(kPoll) && client.receive(sink, sizeof sink) <= 0) {
                break;
            }
        }
    };
    switch (behaviour.mode) {
        case Mode::respond:
            client.send_all(answer);
            break;
        case Mode::garbage:
            client.send_all("\x01\x02 this is not an HTTP answer \xff\xfe\r\n\r\n");
            break;
        case Mode::close_silently:
            break;
        case Mode::reset:
            client.reset_on_close();
            break;
        case Mode::never_answer:
            hold_line();
            break;
        case Mode::headers_then_reset:
            client.send_all(long_head);
            client.reset_on_close();
            break;
        case Mode::headers_then_silence:
            client.send_all(long_head);
            hold_line();
            break;
        case Mode::raw_then_close:
            client.send_all(behaviour.body);
            break;
        case Mode::raw_then_reset:
            client.send_all(behaviour.body);
            client.reset_on_close();
            break;
        case Mode::raw_then_silence:
            client.send_all(behaviour.body);
            hold_line();
            break;
        case Mode::huge_body: {
            client.send_all(long_head);
            const std::string chunk(64 * 1024, 'x');
            // 16384 chunks of 64 KiB make up the announced length. Looking at stopping_ between
            // chunks lets the server stop midway.
            for (std::uint64_t sent = 0; sent < kHugeBodyBytes && !stopping_; sent += chunk.size()) {
                if (!client.send_all(chunk)) {
                    break;  // the client has gone
                }
            }
            break;
        }
        case Mode::drip:
            for (const char c : answer) {
                // The wait for input is also the pause between bytes: it runs its full length
                // while the client is quiet. At an interval of 20 ms, an answer of 100 bytes takes
                // about 2 s.
                if (!client.send_all(std::string_view{&c, 1}) ||
                    client.wait_readable(behaviour.drip_interval) || stopping_) {
                    break;  // the client hung up (or sent more), or the server stops
                }
            }
            break;
    }
}

}  // namespace zinth::fake
