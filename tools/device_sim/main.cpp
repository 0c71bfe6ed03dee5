// zinth-device-sim: a stand-in for an unconfigured ZINTH device, for trying the setup tool
// without hardware. It answers the discovery broadcast, serves "/" and "/connect" over HTTP
// and prints every set of settings it receives. It only ever answers what it is sent.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_device/fake_http_server.h"
#include "fake_device/fake_udp_responder.h"
#include "fake_device/form_decoding.h"
#include "fake_device/device_protocol.h"

namespace {

// The type the standard lets a signal handler write; main's loop polls it.
volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and leaves the printing and the closing of sockets to main, since neither may be
// done from a signal handler.
extern "C" void request_stop(int) {
    g_stop = 1;
}

// Printed as it stands by --help. The defaults named in it are plain text, so a changed default in
// Options or in the device protocol has to be changed here as well.
constexpr std::string_view kUsage = R"(Usage: zinth-device-sim [OPTION]...
Pretends to be an unconfigured ZINTH device: answers the discovery broadcast on UDP and takes
the four settings in a POST to /connect, printing what it receives. Stop it with Ctrl-C.

  --bind ADDRESS        IPv4 address to listen on (default 0.0.0.0, every interface)
  --udp-port PORT       discovery port (default 41234)
  --http-port PORT      HTTP port (default 80)
  --reply TEXT          discovery reply (default ZINTH_OK); a text without ZINTH_OK tests a
                        confused device
  --no-udp              do not answer discovery, so the tool must use its HTTP fallback
  --delay MS            wait this long before each discovery reply (default 0)
  --root-status CODE    HTTP status for GET / (default 200)
  --connect-status CODE HTTP status for POST /connect (default 200)
  --connect-delay MS    hold each POST /connect this long before answering (default 0)
  --vanish-after-post MS
                        end this long after the first POST /connect, as a device that
                        resets itself after taking the settings
  --show-password       print the received password instead of masking it
  --show-body           also print each POST's form body as it arrived (it holds the
                        password)
  --help                show this help and exit
)";

// The settings of one run. The initialisers are the defaults that parse() keeps for each option
// not given.
struct Options {
    std::string bind = "0.0.0.0";
    std::uint16_t udp_port = zinth::device::kDiscoveryPort;
    std::uint16_t http_port = zinth::device::kHttpPort;
    std::string reply{zinth::device::kDiscoveryReply};
    bool udp = true;
    int delay_ms = 0;
    int root_status = 200;
    int connect_status = 200;
    int connect_delay_ms = 0;
    int vanish_after_post_ms = -1;  // -1: never
    bool show_password = false;
    bool show_body = false;
};

// Ends with status 2, which sets a bad command line apart from the 1 that main returns for a
// failure while running. Being noreturn, it lets callers go on without a value to return.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "zinth-device-sim: " << message << "\nTry 'zinth-device-sim --help'.\n";
    std::exit(2);
}

// Reads a whole decimal number within low and high, both included, or ends the program through
// fail().
long number(std::string_view option, const std::string& text, long low, long high) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        // No number at the start, or one too large for a long: zero characters used makes the
        // check below refuse any text that is not empty.
        used = 0;
    }
    // The length check refuses trailing characters: "80x" uses 2 of 3 characters. Empty text would
    // pass it, as 0 equals 0, and so has its own test.
    if (used != text.size() || text.empty() || value < low || value > high) {
        fail(std::string{option} + " takes a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

// Goes through the arguments from left to right, so the last one wins when an option is repeated.
Options parse(int argc, char* argv[]) {
    Options o;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i onto it, so that the loop does not read it as an
        // option. Whatever follows is taken, even a text that begins with dashes. The name in a
        // stays valid for messages, as it refers to the element and not to i.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                fail(a + " needs a value");
            }
            return args[++i];
        };
        // Exits at once: the arguments after it are not checked, while a mistake before it has
        // already ended the program.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--bind") {
            o.bind = value();
        } else if (a == "--udp-port") {
            // The range makes the cast lossless, and it excludes port 0.
            o.udp_port = static_cast<std::uint16_t>(number(a, value(), 1, 65535));
        } else if (a == "--http-port") {
            o.http_port = static_cast<std::uint16_t>(number(a, value(), 1, 65535));
        } else if (a == "--reply") {
            o.reply = value();
        } else if (a == "--no-udp") {
            o.udp = false;
        } else if (a == "--delay") {
            o.delay_ms = static_cast<int>(number(a, value(), 0, 60000));
        } else if (a == "--root-status") {
            o.root_status = static_cast<int>(number(a, value(), 100, 599));
        } else if (a == "--connect-status") {
            o.connect_status = static_cast<int>(number(a, value(), 100, 599));
        } else if (a == "--connect-delay") {
            o.connect_delay_ms = static_cast<int>(number(a, value(), 0, 60000));
        } else if (a == "--vanish-after-post") {
            o.vanish_after_post_ms = static_cast<int>(number(a, value(), 0, 60000));
        } else if (a == "--show-password") {
            o.show_password = true;
        } else if (a == "--show-body") {
            o.show_body = true;
        } else {
            fail("unknown option '" + a + "'");
        }
    }
    return o;
}

// A value as a quoted C-style string, so blanks and odd bytes are visible.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Through unsigned char, since a plain char may be negative: bytes from 0x80 up, as in
        // UTF-8 text, must not pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // One hex digit for each half of the byte: a tab, 0x09, becomes \x09, and 0x1f becomes
            // \x1f.
            out += kHex[byte >> 4U];
            out += kHex[byte & 0xfU];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Runs on the HTTP server's thread, before the answer is sent. It holds the lock from start to
// end, so that the lines of one request are not mixed with what main prints.
void print_request(const zinth::fake::RecordedRequest& r, const Options& o, std::mutex& out) {
    const std::lock_guard lock{out};
    using zinth::device::kConnectPath;
    using zinth::device::kRootPath;
    const int status = r.target == kConnectPath ? o.connect_status
                       : r.target == kRootPath  ? o.root_status
                                                : 404;
    std::cout << r.method << ' ' << r.target << " from " << r.peer << " -> " << status << '\n';
    if (r.method == "POST" && r.target == kConnectPath) {
        if (o.show_body) {
            std::cout << "  body = " << quoted(r.body) << '\n';
        }
        const auto fields = zinth::fake::form_decode(r.body);
        if (!fields) {
            std::cout << "  (the body is not a valid form: " << quoted(r.body) << ")\n";
        } else {
            for (const auto& [key, value] : *fields) {
                std::cout << "  " << key << " = ";
                // Eight stars whatever the length, with the true length in bytes beside them, so
                // that a cut or padded password still shows.
                if (key == "pass" && !o.show_password) {
                    std::cout << std::string(8, '*') << " (" << value.size()
                              << " bytes; --show-password prints it)";
                } else {
                    std::cout << quoted(value);
                }
                std::cout << '\n';
            }
        }
    }
    // Flushed after each request, so that the output also appears at once when it goes to a pipe
    // or a file.
    std::cout << std::flush;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Options o = parse(argc, argv);
    // Declared outside the try block so that it outlives the server, whose thread locks it in
    // print_request().
    std::mutex out;
    try {
        std::optional<zinth::fake::FakeUdpResponder> udp;
        zinth::fake::UdpScript script;
        script.replies = {o.reply};
        script.delay = std::chrono::milliseconds{o.delay_ms};
        if (!o.udp) {
            // The responder is still created on its port, but has no reply to give.
            script.replies.clear();
        }
        udp.emplace(o.bind, o.udp_port, script);

        zinth::fake::FakeHttpServer http{o.bind, o.http_port};
        zinth::fake::HttpBehaviour root;
        root.status = o.root_status;
        zinth::fake::HttpBehaviour connect;
        connect.status = o.connect_status;
        connect.delay = std::chrono::milliseconds{o.connect_delay_ms};
        http.set_behaviour(std::string{zinth::device::kRootPath}, root);
        http.set_behaviour(std::string{zinth::device::kConnectPath}, connect);
        std::atomic<bool> posted{false};
        // The server thread is already running here. The callback runs on it, so what it shares
        // with the loop below is either atomic or guarded by the mutex.
        http.set_on_request([&](const auto& r) {
            print_request(r, o, out);
            if (r.method == "POST" && r.target == zinth::device::kConnectPath) {
                // Set before the answer goes out, so the time to vanish counts from the receipt of
                // the settings. With --connect-delay 2000 and --vanish-after-post 500 the
                // simulator is gone after about half a second and the POST gets no answer.
                posted = true;
            }
        });

        std::signal(SIGINT, request_stop);
        std::signal(SIGTERM, request_stop);
        {
            const std::lock_guard lock{out};
            std::cout << "zinth-device-sim: discovery on UDP " << o.bind << ':' << o.udp_port
                      << (o.udp ? " (answering " + quoted(o.reply) + ")" : " (silent)")
                      << ", HTTP on " << o.bind << ':' << http.port() << std::endl;
        }
        std::optional<std::chrono::steady_clock::time_point> vanish_at;
        while (g_stop == 0) {
            // The sleep bounds how late a signal or the vanishing is noticed: 5 ms where that time
            // matters, 100 ms otherwise.
            std::this_thread::sleep_for(std::chrono::milliseconds{o.vanish_after_post_ms >= 0 ? 5 : 100});
            // Fixed once, at the first POST seen; later ones do not put the end off.
            if (o.vanish_after_post_ms >= 0 && posted && !vanish_at) {
                vanish_at = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds{o.vanish_after_post_ms};
            }
            if (vanish_at && std::chrono::steady_clock::now() >= *vanish_at) {
                const std::lock_guard lock{out};
                std::cout << "zinth-device-sim: reset after the POST, gone" << std::endl;
                // Leaving the loop also leaves the try block, whose destructors stop the server
                // before the last message is printed. The exit status is 0, as after Ctrl-C.
                break;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "zinth-device-sim: " << e.what() << '\n';
        return 1;
    }
    std::cout << "zinth-device-sim: stopped" << std::endl;
    return 0;
}
