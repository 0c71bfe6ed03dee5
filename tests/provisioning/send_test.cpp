/*
 * Runs send_to_device against a fake device on loopback and checks both sides of the exchange: the
 * outcome's kind, title and message, and what the fake servers received. A send first discovers
 * the device over UDP, then posts the form to the HTTP server's "/connect", and the tests follow
 * that order from missing fields through discovery to delivery and its failures. The parameterised
 * suites pair a scripted HTTP behaviour with the expected outcome, often with a time window that
 * shows which limit ended the send. StatusLineReader is also driven alone, without a socket, for
 * the finer cases of reading an answer's head.
 */
#include "provisioning/send.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>

#include "fake_device/fake_device.h"
#include "fake_device/form_decoding.h"
#include "provisioning/http_client.h"

namespace zinth {
namespace {

using namespace std::chrono_literals;
using fake::answer;
using fake::answer_after;
using fake::FakeHttpServer;
using fake::FakeUdpResponder;
using fake::HttpBehaviour;
using fake::misbehave;
using testing::Clock;
using testing::seconds_since;
using Mode = HttpBehaviour::Mode;

// The password holds the four characters that form encoding must escape, and the network name
// holds a space. A value pasted into the body unencoded would therefore split or change a field,
// and the body comparison would show it.
const DeviceSettings kSettings{"Home Net", "s3cret&=+%", "wallet-42", "http://pool.example/api"};

// A device on loopback that answers the broadcast and serves "/connect".
struct LoopbackDevice {
    FakeUdpResponder udp;
    FakeHttpServer http;

    // Only "/connect" gets the given behaviour. With none given, the default one applies, which
    // the delivery tests rely on to get a 200-like success.
    explicit LoopbackDevice(HttpBehaviour connect = {}) { http.set_behaviour("/connect", connect); }
    // The ports are read from the running fakes, so parallel test runs do not depend on a fixed
    // number. The endpoints are usable only while this device lives.
    DeviceEndpoints endpoints() const { return fake::loopback_endpoints(udp.port(), http.port()); }
};

TEST(SendToDevice, AnEmptyValueStopsBeforeAnyTraffic) {
    LoopbackDevice device;
    // The first row empties everything and the other four empty one field each, so a check that
    // forgot a single field would fail on that field's row.
    const DeviceSettings cases[] = {
        {"", "", "", ""},
        {"", kSettings.password, kSettings.wallet, kSettings.server},
        {kSettings.ssid, "", kSettings.wallet, kSettings.server},
        {kSettings.ssid, kSettings.password, "", kSettings.server},
        {kSettings.ssid, kSettings.password, kSettings.wallet, ""},
    };
    for (const auto& settings : cases) {
        const auto start = Clock::now();
        const auto outcome = send_to_device(settings, device.endpoints());
        EXPECT_EQ(outcome, missing_fields_outcome());
        EXPECT_EQ(outcome.title, "Error");
        EXPECT_EQ(outcome.message, "Please fill in all fields");
        EXPECT_LT(seconds_since(start), 0.1);
    }
    // Checked once after all five rows: the device would have answered, so a single datagram or
    // connection from any row shows up here.
    EXPECT_TRUE(device.udp.received().empty());
    EXPECT_EQ(device.http.connections(), 0);
}

TEST(SendToDevice, DeliversTheFourValuesInOneFormPost) {
    LoopbackDevice device;

    const auto outcome = send_to_device(kSettings, device.endpoints());

    EXPECT_EQ(outcome.kind, OutcomeKind::delivered);
    EXPECT_EQ(outcome.title, "Successful");
    EXPECT_EQ(outcome.message, "The information has been sent and the device will be reset.");

    const auto requests = device.http.requests();
    // Exactly one request also rules out a trial request or a repeated POST. It is an ASSERT
    // because the next line indexes the list.
    ASSERT_EQ(requests.size(), 1U);
    const auto& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/connect");
    EXPECT_EQ(post.version, "HTTP/1.1");
    EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.header("Host"), "127.0.0.1:" + std::to_string(device.http.port()));
    // An Expect header would ask the device for an interim 100 answer before the body is sent, so
    // the request must go out without one.
    EXPECT_EQ(post.header("Expect"), std::nullopt);
    // Order and encoding are both fixed here: a space becomes "+", while a literal "+" becomes
    // "%2B", so the two stay distinct. For example, "s3cret&=+%" travels as "s3cret%26%3D%2B%25".
    EXPECT_EQ(post.body,
              "ssid=Home+Net&pass=s3cret%26%3D%2B%25&wallet=wallet-42"
              "&server=http%3A%2F%2Fpool.example%2Fapi");
    // The length counts the encoded bytes, not the characters of the original values. A wrong
    // count would leave the device waiting for more or cut off the last field.
    EXPECT_EQ(post.header("Content-Length"), std::to_string(post.body.size()));
}

TEST(SendToDevice, EveryValueArrivesIntactWhateverItHolds) {
    // The rows mix blanks, multi-byte UTF-8 and characters that have a meaning in forms or URLs.
    // The 10000 ampersands each grow to three bytes as "%26", so that one field takes 30000 bytes
    // on the wire and exercises a body far larger than usual.
    const DeviceSettings tricky[] = {
        {"   ", " ", "  ", " "},  // blanks count as filled and are sent as typed
        {"Caf\xC3\xA9 \xF0\x9F\xAA\x99", "a&b=c+d%e f", "\xD9\x83\xD9\x8A\xD9\x81", "x?y=1&z=2#f"},
        {"n", std::string(10000, '&'), "w", "s"},
        {std::string(32, 'S'), "p\xC3\xA4ss w\xC3\xB6rd", std::string(200, 'W'),
         "https://[::1]:8/"},
    };
    for (const auto& settings : tricky) {
        // A new device for each row keeps the request count at one and stops an earlier row's
        // request from being read as this one's.
        LoopbackDevice device;
        ASSERT_EQ(send_to_device(settings, device.endpoints()).kind, OutcomeKind::delivered);
        const auto requests = device.http.requests();
        ASSERT_EQ(requests.size(), 1U);
        const auto fields = fake::form_decode(requests[0].body);
        ASSERT_TRUE(fields.has_value());
        // A list of pairs rather than a map, so the comparison also catches a changed order, a
        // repeated field or an extra one.
        const std::vector<std::pair<std::string, std::string>> expected{
            {"ssid", settings.ssid},
            {"pass", settings.password},
            {"wallet", settings.wallet},
            {"server", settings.server}};
        EXPECT_EQ(*fields, expected);
    }
}

struct RefusalCase {
    const char* name;
    HttpBehaviour behaviour;
    std::string message;
    // GoogleTest finds this friend through the argument's type and prints the row's name in
    // failure messages instead of the struct's raw bytes. The other case structs here do the same.
    friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

class DeviceRefuses : public ::testing::TestWithParam<RefusalCase> {};

// The number in the message must be the status the device sent, with the same wording for each
// code in the table.
TEST_P(DeviceRefuses, ReportsTheStatusCode) {
    LoopbackDevice device{GetParam().behaviour};
    const auto outcome = send_to_device(kSettings, device.endpoints());
    EXPECT_EQ(outcome.kind, OutcomeKind::device_refused);
    EXPECT_EQ(outcome.title, "Error");
    EXPECT_EQ(outcome.message, GetParam().message);
}

// 204 is a success code in HTTP, yet it counts as a refusal here, as does a redirect. A change
// that accepted the whole 2xx range would fail the "no_content" row.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceRefuses,
    ::testing::Values(RefusalCase{"forbidden", answer(403), "Device response: 403"},
                      RefusalCase{"not_found", answer(404), "Device response: 404"},
                      RefusalCase{"server_error", answer(500), "Device response: 500"},
                      RefusalCase{"no_content", answer(204), "Device response: 204"},
                      RefusalCase{"redirect", answer(302, "/elsewhere"), "Device response: 302"}),
    testing::RowName{});

// 307 tells a client to repeat the same method and body at the new address, so following it would
// hand the form, password included, to another server. The second server really listens and would
// answer 200, which makes a followed redirect visible.
TEST(SendToDevice, NeverFollowsARedirectWithThePassword) {
    FakeHttpServer elsewhere;
    elsewhere.set_behaviour("/steal", answer(200));
    LoopbackDevice device{
        answer(307, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/steal")};

    EXPECT_EQ(send_to_device(kSettings, device.endpoints()).message, "Device response: 307");
    // Counts connections rather than requests, so even opening a connection to the redirect's
    // target fails the test.
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(SendToDevice, IgnoresProxySettingsFromTheEnvironment) {
    FakeHttpServer proxy;
    proxy.set_behaviour("http://127.0.0.1/connect", answer(200));
    LoopbackDevice device;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Environment variables belong to the whole process. They must be set before the send and
    // removed straight after it, or later tests in the same run would inherit the proxy.
    testing::set_environment("http_proxy", proxy_url.c_str());
    testing::set_environment("ALL_PROXY", proxy_url.c_str());

    const auto outcome = send_to_device(kSettings, device.endpoints());

    testing::unset_environment("http_proxy");
    testing::unset_environment("ALL_PROXY");
    EXPECT_EQ(outcome.kind, OutcomeKind::delivered);
    // Together the two counts show which way the POST went: one request reached the device
    // directly, and the proxy was not even connected to.
    EXPECT_EQ(device.http.requests().size(), 1U);
    EXPECT_EQ(proxy.connections(), 0);
}

// A device answers the POST and then resets itself: its answer's status line and headers
// decide, whatever then happens to the body or the connection.
struct AfterTheHeadersCase {
    const char* name;
    HttpBehaviour behaviour;
    OutcomeKind kind;
    friend void PrintTo(const AfterTheHeadersCase& row, std::ostream* out) { *out << row.name; }
};

class AfterTheHeaders : public ::testing::TestWithParam<AfterTheHeadersCase> {};

TEST_P(AfterTheHeaders, TheStatusDecidesAtOnce) {
    LoopbackDevice device{GetParam().behaviour};
    const auto start = Clock::now();
    const auto outcome = send_to_device(kSettings, device.endpoints());
    EXPECT_EQ(outcome.kind, GetParam().kind) << outcome.message;
    // Half a second is far below the 5 s allowed for an answer. In the silent row the connection
    // stays open with no body, so a client that waited for the rest of the answer would overrun
    // this limit.
    EXPECT_LT(seconds_since(start), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AfterTheHeaders,
    ::testing::Values(
        AfterTheHeadersCase{"ok_then_reset", fake::after_headers(Mode::headers_then_reset),
                            OutcomeKind::delivered},
        AfterTheHeadersCase{"ok_then_silence", fake::after_headers(Mode::headers_then_silence),
                            OutcomeKind::delivered},
        AfterTheHeadersCase{"ok_with_a_1_GiB_body", fake::after_headers(Mode::huge_body),
                            OutcomeKind::delivered},
        AfterTheHeadersCase{"server_error_then_reset",
                            fake::after_headers(Mode::headers_then_reset, 500),
                            OutcomeKind::device_refused}),
    testing::RowName{});

// Raw answers, byte for byte: a complete final status line decides at once, whatever follows
// it (the blank line or not, a close, a reset or silence); a status line cut short, or none,
// is a connection failure.
struct RawAnswerCase {
    const char* name;
    const char* bytes;
    // What the fake does with the connection once the bytes are out. The same bytes can give
    // different timings: "HTTP/1.1 20" fails at once if the connection closes, but only at the
    // time limit if it stays open.
    Mode then;
    OutcomeKind kind;
    double at_least;
    double at_most;
    const char* message = nullptr;  // the outcome's, when the row names it
    friend void PrintTo(const RawAnswerCase& row, std::ostream* out) { *out << row.name; }
};

class RawAnswer : public ::testing::TestWithParam<RawAnswerCase> {};

// Plays one scripted answer and checks kind, message and duration together. The kind alone would
// not tell a quick decision from one forced by the time limit.
TEST_P(RawAnswer, OnlyACompleteFinalStatusLineDecides) {
    const auto& c = GetParam();
    LoopbackDevice device{fake::raw_answer(c.bytes, c.then)};
    const auto start = Clock::now();
    const auto outcome = send_to_device(kSettings, device.endpoints());
    const double took = seconds_since(start);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.message;
    if (c.message != nullptr) {
        EXPECT_EQ(outcome.message, c.message);
    }
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    // Holds for the failing rows too: a broken answer must not lead to a second POST, since the
    // device may already have acted on the first.
    EXPECT_EQ(device.http.requests().size(), 1U);
}

// Ends after one header line, without the blank line that closes a header block. A client that
// waits for complete headers would not report delivery from it while the connection stays open.
constexpr const char* kOkHead = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";

// Every row but one is decided within half a second. The exception is
// "line_cut_in_half_left_open": with neither a line end nor a close there is nothing to judge, so
// the 5 s answer limit ends it, between 4.8 and 6.0 s. Complete but malformed lines, such as the
// one with four digits, fail at once although the connection is still open.
INSTANTIATE_TEST_SUITE_P(
    Table, RawAnswer,
    ::testing::Values(
        RawAnswerCase{"ok_and_a_header_then_close", kOkHead, Mode::raw_then_close,
                      OutcomeKind::delivered, 0.0, 0.5},
        RawAnswerCase{"ok_and_a_header_left_open", kOkHead, Mode::raw_then_silence,
                      OutcomeKind::delivered, 0.0, 0.5},
        RawAnswerCase{"ok_and_a_header_then_reset", kOkHead, Mode::raw_then_reset,
                      OutcomeKind::delivered, 0.0, 0.5},
        RawAnswerCase{"ok_line_alone_left_open", "HTTP/1.0 200 OK\r\n", Mode::raw_then_silence,
                      OutcomeKind::delivered, 0.0, 0.5},
        RawAnswerCase{"ok_line_without_a_reason_left_open", "HTTP/1.1 200\r\n",
                      Mode::raw_then_silence, OutcomeKind::delivered, 0.0, 0.5},
        RawAnswerCase{"continue_then_ok_left_open",
                      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", Mode::raw_then_silence,
                      OutcomeKind::delivered, 0.0, 0.5},
        RawAnswerCase{"not_found_line_left_open", "HTTP/1.1 404 Not Found\r\n",
                      Mode::raw_then_silence, OutcomeKind::device_refused, 0.0, 0.5},
        RawAnswerCase{"line_cut_in_half_then_close", "HTTP/1.1 20", Mode::raw_then_close,
                      OutcomeKind::connection_failed, 0.0, 0.5},
        RawAnswerCase{"line_without_its_end_then_close", "HTTP/1.1 200 OK", Mode::raw_then_close,
                      OutcomeKind::connection_failed, 0.0, 0.5},
        RawAnswerCase{"line_cut_in_half_left_open", "HTTP/1.1 20", Mode::raw_then_silence,
                      OutcomeKind::connection_failed, 4.8, 6.0},
        RawAnswerCase{"continue_alone_then_close", "HTTP/1.1 100 Continue\r\n\r\n",
                      Mode::raw_then_close, OutcomeKind::connection_failed, 0.0, 0.5},
        RawAnswerCase{"no_status_line_then_close", "Content-Length: 0\r\n\r\n",
                      Mode::raw_then_close, OutcomeKind::connection_failed, 0.0, 0.5},
        // A header line is never a status line, whatever it reads like: only the line after an
        // interim answer's blank line is.
        RawAnswerCase{"a_header_like_ok_inside_continue_before_500",
                      "HTTP/1.1 100 Continue\r\nHTTP/1.1 200 OK: x\r\n\r\n"
                      "HTTP/1.1 500 Internal Server Error\r\n",
                      Mode::raw_then_silence, OutcomeKind::device_refused, 0.0, 0.5,
                      "Device response: 500"},
        RawAnswerCase{"a_header_like_ok_inside_early_hints_before_403",
                      "HTTP/1.1 103 Early Hints\r\nHTTP/1.1 200 OK: x\r\n\r\nHTTP/1.1 403 Forbidden\r\n",
                      Mode::raw_then_silence, OutcomeKind::device_refused, 0.0, 0.5,
                      "Device response: 403"},
        RawAnswerCase{"four_digits", "HTTP/1.1 2000 OK\r\n", Mode::raw_then_silence,
                      OutcomeKind::connection_failed, 0.0, 0.5},
        RawAnswerCase{"two_digits", "HTTP/1.1 20 OK\r\n", Mode::raw_then_silence,
                      OutcomeKind::connection_failed, 0.0, 0.5},
        RawAnswerCase{"a_letter_after_the_digits", "HTTP/1.1 200x\r\n", Mode::raw_then_silence,
                      OutcomeKind::connection_failed, 0.0, 0.5}),
    testing::RowName{});

// The status-line rule by itself, line by line: each row is an answer's head, and what it comes
// to (a final code, or 0 for no status line, or -1 when it needs more).
TEST(StatusLineReader, OnlyTheFirstLineOfEachAnswerIsItsStatusLine) {
    // Two rows show how state carries over. After "100 Continue", the line "HTTP/1.1 200 OK: x" is
    // a header of the interim answer; the blank line ends that answer, so the next line gives 500.
    // After "103 Early Hints" no blank line comes, so a later "HTTP/1.1 200 OK" is still a header
    // and the result stays -1.
    const std::pair<std::vector<std::string_view>, long> rows[] = {
        {{"HTTP/1.1 200 OK\r\n"}, 200},
        {{"HTTP/1.0 204\r\n"}, 204},
        {{"HTTP/1.1 404 Not Found\n"}, 404},
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, 200},
        {{"HTTP/1.1 100 Continue\r\n", "HTTP/1.1 200 OK: x\r\n", "\r\n", "HTTP/1.1 500 Oops\r\n"},
         500},
        {{"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "HTTP/1.1 200 OK\r\n"}, -1},
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", "Server: x\r\n"}, 0},
        {{"Server: x\r\n", "HTTP/1.1 200 OK\r\n"}, 0},
        {{"HTTP/1.1 2000 OK\r\n"}, 0},
        {{"HTTP/1.1 20 OK\r\n"}, 0},
        {{"HTTP/1.1 200x\r\n"}, 0},
        {{"HTTP/1.1 200\tOK\r\n"}, 0},
        {{"HTTP/1.1  200 OK\r\n"}, 0},
        {{"HTTP/2 200\r\n"}, 0},
        {{"HTTP/1.x 200\r\n"}, 0},
        {{"http/1.1 200 OK\r\n"}, 0},
        {{" HTTP/1.1 200 OK\r\n"}, 0},
        {{"HTTP/1.1 099 Low\r\n"}, 0},
    };
    for (const auto& [lines, expected] : rows) {
        // The reader remembers whether it expects a status line or is inside an interim answer's
        // headers, so each row needs its own.
        StatusLineReader reader;
        // Stays -1 when the lines run out with neither of the two deciding verdicts, which is how
        // a row says that the reader still wants more.
        long result = -1;
        for (const std::string_view line : lines) {
            const auto verdict = reader.read(line);
            if (verdict == StatusLineReader::Verdict::final) {
                // The code is asked for only after a final verdict. An interim 100 does not stop
                // the loop, so it cannot be mistaken for the result.
                result = reader.status();
                break;
            }
            if (verdict == StatusLineReader::Verdict::no_status_line) {
                result = 0;
                break;
            }
        }
        EXPECT_EQ(result, expected) << lines.front();
    }
}

TEST(SendToDevice, ReportsDeviceNotFoundWhenNothingAnswers) {
    // With an empty reply list the responder takes the probe but sends nothing back, so discovery
    // has to run into its own time limit.
    FakeUdpResponder silent{{.replies = {}}};
    const fake::ClosedTcpPort closed;
    const auto start = Clock::now();
    const auto outcome =
        send_to_device(kSettings, fake::loopback_endpoints(silent.port(), closed.port()));
    // The HTTP port is closed as well. With a responder that answers, a closed port gives
    // connection_failed, so this kind shows that the missing reply decided the outcome.
    EXPECT_EQ(outcome.kind, OutcomeKind::device_not_found);
    EXPECT_EQ(outcome.title, "Error");
    EXPECT_EQ(outcome.message, "Device not found. Make sure you are connected to ZINTH's Wi-Fi.");
    EXPECT_LT(seconds_since(start), 2.4);
}

// The tests' "nothing listens there": while it is held, every connection to it is refused,
// and no server (another test's device, in this run or one beside it) can be given the port.
TEST(ClosedTcpPort, RefusesConnectionsAndNoServerCanTakeIt) {
    const fake::ClosedTcpPort closed;
    // The port is held, not merely free: a server that tries to bind it fails in its constructor.
    // Without that, another test could start listening there and turn an expected refusal into a
    // connection.
    EXPECT_THROW(FakeHttpServer("127.0.0.1", closed.port()), std::runtime_error);
    const auto connection = fake::TcpStream::connect("127.0.0.1", closed.port(), 2000ms);
    ASSERT_TRUE(std::holds_alternative<std::string>(connection)) << "a connection was taken";
    // The connect result holds text when it failed. The text must not speak of a time-out, because
    // a port that silently dropped connections would make tests slow and exercise another failure
    // than a refusal.
    EXPECT_EQ(std::get<std::string>(connection).find("timed out"), std::string::npos)
        << std::get<std::string>(connection);
}

TEST(SendToDevice, ConnectionRefusedAfterDiscoveryIsAConnectionFailure) {
    FakeUdpResponder device{};
    const fake::ClosedTcpPort closed;
    const std::uint16_t closed_port = closed.port();

    const auto outcome =
        send_to_device(kSettings, fake::loopback_endpoints(device.port(), closed_port));

    EXPECT_EQ(outcome.kind, OutcomeKind::connection_failed);
    EXPECT_EQ(outcome.title, "Error");
    const std::string prefix = "Connection failed:\n";
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. It must hold before the prefix is cut off below.
    ASSERT_EQ(outcome.message.rfind(prefix, 0), 0U) << outcome.message;
    const std::string reason = outcome.message.substr(prefix.size());
    // The address and port in the reason tell the user which device was tried, so a bare
    // "connection refused" would not be enough.
    EXPECT_NE(reason.find("127.0.0.1"), std::string::npos) << reason;
    EXPECT_NE(reason.find(std::to_string(closed_port)), std::string::npos) << reason;
}

struct FailureCase {
    const char* name;
    Mode mode;
    double at_least;  // seconds the failure may take to show
    double at_most;
    friend void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }
};

class DeliveryFails : public ::testing::TestWithParam<FailureCase> {};

// The dripping row keeps bytes coming, so a limit on idle time alone would not end it. The answer
// as a whole has to be bounded, hence the same 4.8 to 6.0 s window as for a device that never
// answers.
TEST_P(DeliveryFails, BecomesAConnectionFailureWithinTheTimeOut) {
    const auto& c = GetParam();
    LoopbackDevice device{misbehave(c.mode)};
    const auto start = Clock::now();
    const auto outcome = send_to_device(kSettings, device.endpoints());
    const double took = seconds_since(start);

    EXPECT_EQ(outcome.kind, OutcomeKind::connection_failed);
    ASSERT_EQ(outcome.message.rfind("Connection failed:\n", 0), 0U);
    // Something must follow the prefix, so that the user does not see an empty reason.
    EXPECT_GT(outcome.message.size(), std::string_view{"Connection failed:\n"}.size());
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryFails,
    ::testing::Values(FailureCase{"garbage", Mode::garbage, 0.0, 1.0},
                      FailureCase{"closed_without_answer", Mode::close_silently, 0.0, 1.0},
                      FailureCase{"reset", Mode::reset, 0.0, 1.0},
                      FailureCase{"never_answers", Mode::never_answer, 4.8, 6.0},
                      FailureCase{"drips_a_byte_a_second", Mode::drip, 4.8, 6.0}),
    testing::RowName{});

// The POST has 5 s to connect and then 5 s for the answer, each on its own.
struct BoundCase {
    const char* name;
    std::chrono::milliseconds stall;  // connections not taken for this long (0: at once)
    std::chrono::milliseconds answer_delay;
    OutcomeKind kind;
    double at_least;
    double at_most;
    friend void PrintTo(const BoundCase& row, std::ostream* out) { *out << row.name; }
};

class DeliveryBounds : public ::testing::TestWithParam<BoundCase> {};

// The third row separates two limits from one shared limit. With a 1.9 s stall the connection
// completes at about 2 or 3 s, depending on the SYN retries; the answer takes 4.5 s more, giving
// 6.5 or 7.5 s in all. That exceeds 5 s but must still be delivered, and both totals fit the
// window of 6.4 to 8.3 s.
TEST_P(DeliveryBounds, ConnectAndAnswerEachHaveTheirOwnFiveSeconds) {
    const auto& c = GetParam();
    LoopbackDevice device{answer_after(c.answer_delay)};
    // Stalling is asked for only when the row has a stall, so the other rows connect to an
    // ordinary listening server.
    if (c.stall > 0ms) {
        device.http.stall_connections(c.stall);
    }
    const auto start = Clock::now();
    const auto outcome = send_to_device(kSettings, device.endpoints());
    const double took = seconds_since(start);

    EXPECT_EQ(outcome.kind, c.kind) << outcome.message;
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
}

// A stalled connection completes with the first retried SYN after the stall: Linux retries
// at 1, 2, 3 ... s where its SYN timeouts are linear, else at 1, 3, 7 ... s.
INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryBounds,
    ::testing::Values(
        // The upper ends allow a second past the behaviour's own time for a busy scheduler (wine
        // on two cores): the outcome's kind says which side of the 5 s bound the answer fell.
        BoundCase{"answer_after_4_5_s", 0ms, 4500ms, OutcomeKind::delivered, 4.4, 5.5},
        BoundCase{"answer_after_5_5_s_is_too_late", 0ms, 5500ms, OutcomeKind::connection_failed,
                  4.9, 6.0},
        BoundCase{"connect_after_2_s_then_answer_after_4_5_s", 1900ms, 4500ms,
                  OutcomeKind::delivered, 6.4, 8.3},
        BoundCase{"no_connection_in_5_s", 9000ms, 0ms, OutcomeKind::connection_failed, 4.9, 6.0}),
    testing::RowName{});

TEST(SendToDevice, EverySendStartsAfreshWithDiscovery) {
    LoopbackDevice device;
    EXPECT_EQ(send_to_device(kSettings, device.endpoints()).kind, OutcomeKind::delivered);
    EXPECT_EQ(send_to_device(kSettings, device.endpoints()).kind, OutcomeKind::delivered);
    // Two probes for two sends show that the address found by the first is not reused, so a device
    // that has changed its address since is looked up again.
    EXPECT_EQ(device.udp.received().size(), 2U);
    EXPECT_EQ(device.http.requests().size(), 2U);
}

}  // namespace
}  // namespace zinth
