/*
 * Runs the real send against fake UDP and HTTP servers on loopback, then checks the record it
 * leaves behind: the steps in order, their printed lines, the opening sentence and the absence of
 * the typed settings. A table of rows drives one parameterized test, with each row giving the
 * network as the computer and the device present it, and what the record must then say. The
 * remaining tests build steps or names by hand and open no sockets, so they pin exact wording and
 * escaping. Ports and failure texts differ from run to run, so table rows use partial lines and
 * placeholders that are filled in from the finished record.
 */
#include "provisioning/send_record.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "fake_device/fake_device.h"
#include "provisioning/send.h"

namespace zinth {
namespace {

using namespace std::chrono_literals;

// The kind of a step, as the client's JSON names it.
std::string kind_of(const StepDetail& detail) {
    // The array is indexed by the variant's index, so its order must be the order of the
    // alternatives in StepDetail. A new alternative must be given its name at the same position
    // here.
    static const char* const names[] = {"interface", "probe",    "reply", "reply_left_unread",
                                        "no_reply",  "fallback", "fallback_skipped", "post",
                                        "done",      "rounds_left_out"};
    // Stops the build when an alternative is added or removed without its name. It compares counts
    // alone, so two names swapped here would still compile and show up as wrong step lists in the
    // table.
    static_assert(std::size(names) == std::variant_size_v<StepDetail>);
    return names[detail.index()];
}
using fake::answer;
using fake::FakeHttpServer;
using fake::FakeUdpResponder;
using fake::HttpBehaviour;
using fake::misbehave;
using Mode = HttpBehaviour::Mode;

// Values that cannot turn up in the record by chance.
const DeviceSettings kSettings{"ssid-Quokka7", "pw-Xylophone9&=", "wallet-Narwhal3",
                               "http://server-Okapi5.example/"};

// Builds an interface that is up and running, from dotted text and a prefix length. The prefix
// must be 1 to 32: with 0 the mask would be shifted by the full 32 bits, which is undefined. Text
// that does not parse becomes address 0.
NetworkInterface link(const char* name, const char* address, int prefix, bool loopback = false) {
    // Only links on loopback carry broadcasts: no probe leaves for a network that only the test
    // pretends to have. Those hold the fallback address, as the device's own link would.
    const std::uint32_t host = ipv4_from_text(address).value_or(0);
    return {.name = name,
            .address = host,
            .netmask = ~std::uint32_t{0} << (32 - prefix),
            .up = true,
            .running = true,
            .loopback = loopback,
            .broadcast = (host >> 24U) == 127U};
}

// Takes the interface by value, so a row can wrap a link() call and get a changed copy. The link
// stays up: a row uses this to show that up without running is printed as down and keeps the
// fallback from being tried.
NetworkInterface not_running(NetworkInterface i) {
    i.running = false;
    return i;
}

// How the computer and the device look in one row: the device's discovery replies (none:
// silent), its "/" and "/connect", and the computer's interfaces and default route.
struct RecordCase {
    const char* name;
    // A datagram without the token settles the search for the probe: the row that sends HELLO and
    // then ZINTH_OK expects one reply step, not taken, followed by the fallback.
    std::vector<std::string> replies;
    std::optional<HttpBehaviour> root;  // nothing: no server at the fallback address
    // Installed only when root has a value, so rows without a server leave it empty. Rows that
    // never reach the post still give a working answer here, so a wrongly sent post would end as
    // delivered and fail the outcome check.
    HttpBehaviour connect;
    // Order matters: the interface steps and the networks listed in the summary are expected in
    // this order.
    std::vector<NetworkInterface> interfaces;
    // The name of one of the row's interfaces, whose line then ends in "default route". With no
    // value, no line is marked so.
    std::optional<std::string> default_route;
    // Checked before everything else in the record.
    OutcomeKind outcome;
    // The steps' names in order, and words that some step line must hold.
    std::vector<std::string> steps;
    std::vector<std::string> lines;
    // The opening sentence; "<failure>" stands for the failed exchange's own words.
    std::string summary;
    // GoogleTest finds this through the argument's type and prints the row's name in failures, in
    // place of a dump of the whole structure.
    friend void PrintTo(const RecordCase& row, std::ostream* out) { *out << row.name; }
};

const std::vector<NetworkInterface> kLoopback{link("lo", "127.0.0.1", 8, true)};
// Loopback holds the fallback address of these tests too; where the fallback is in play, the
// computer has no loopback, so that the device's network is the one the row gives.
const std::vector<NetworkInterface> kOnDeviceWifi{link("Wi-Fi", "127.0.0.2", 24)};

// Fetches the words of the first exchange that did not complete, be it the fallback GET or the
// post. They come from the system or the HTTP client and cannot be written into a row, so the
// expected summary borrows them from the record.
std::string failure_of(const SendRecord& record) {
    for (const SendStep& step : record.steps) {
        // The test is on completed, not on the status: an answer such as 404 or 500 is reported by
        // its number and has no failure text to borrow.
        if (const auto* f = std::get_if<FallbackStep>(&step.detail);
            f != nullptr && !f->completed) {
            return f->failure;
        }
        if (const auto* p = std::get_if<PostStep>(&step.detail); p != nullptr && !p->completed) {
            return p->failure;
        }
    }
    // Reached for rows in which every exchange completed. Their summaries hold no "<failure>", so
    // this text is not used; if it does appear in a mismatch, the row expected a failure that did
    // not happen.
    return "(no failure)";
}

// Replaces the first occurrence and returns the text unchanged when there is none. That is enough
// here, since no summary holds a placeholder twice, and it lets every row pass through both
// replacements.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    if (const auto at = text.find(what); at != std::string::npos) {
        text.replace(at, what.size(), with);
    }
    return text;
}

class SendRecordRow : public ::testing::TestWithParam<RecordCase> {};

// Sets up the row's fakes, sends once, then compares three views of the same run: the steps as the
// observer got them, the steps kept in the record, and the text made from the record.
TEST_P(SendRecordRow, TellsEachStepAndOpensWithTheCase) {
    const RecordCase& row = GetParam();
    // With an empty list the responder stays silent, so the send has to wait out the probe.
    FakeUdpResponder udp{{.replies = row.replies}};
    std::unique_ptr<FakeHttpServer> http;
    // Stays in scope until the test ends, as the send may try its port at any moment until then.
    const fake::ClosedTcpPort closed;
    std::uint16_t http_port = closed.port();
    // Without a root the port stays the closed one, so the fallback GET fails to connect and
    // leaves a failure text. With a root, both paths are set before the port is handed on, so the
    // server is ready before the first request.
    if (row.root) {
        http = std::make_unique<FakeHttpServer>();
        http->set_behaviour("/", *row.root);
        http->set_behaviour("/connect", row.connect);
        http_port = http->port();
    }
    auto endpoints = fake::loopback_endpoints(udp.port(), http_port);
    // Replaces the interface list, and the next line the default route, so that the result does
    // not depend on the network of the machine running the tests. Both must be set before the send
    // starts. Capturing row by reference is fine because the parameter outlives the call.
    endpoints.interfaces = [&row] { return row.interfaces; };
    endpoints.default_route = [&row] { return row.default_route; };

    std::vector<std::string> seen;
    // Remembered so that the observer can be shown to run on the calling thread, which is also
    // what lets it append to seen without a lock.
    const auto sender = std::this_thread::get_id();
    bool on_sender = true;
    // Each step is turned into text at the moment it is reported. Comparing that with text made
    // later from the record also reveals a step that was altered after the observer heard of it.
    // Once on_sender is false it stays false, so a single call from another thread is enough to
    // fail the test.
    const auto outcome = send_to_device(kSettings, endpoints, {}, [&](const SendStep& step) {
        seen.push_back(step_line(step));
        on_sender = on_sender && std::this_thread::get_id() == sender;
    });
    // Stops the test here on a mismatch: with another outcome the steps and summary would differ
    // as well and bury the real cause, which the message carries.
    ASSERT_EQ(outcome.kind, row.outcome) << outcome.message;
    const SendRecord& record = outcome.record;

    std::vector<std::string> names;
    std::vector<std::string> lines;
    std::chrono::milliseconds previous{0};
    for (const SendStep& step : record.steps) {
        names.push_back(kind_of(step.detail));
        lines.push_back(step_line(step));
        // Equal times are allowed, because several steps can fall within the same millisecond.
        EXPECT_GE(step.at, previous) << lines.back();
        previous = step.at;
        // As a result, each row with a silent device takes at least a second to run.
        if (std::holds_alternative<NoReplyStep>(step.detail)) {
            EXPECT_GE(step.at, 1000ms) << "the probe's whole wait comes before it";
        }
    }
    // Compares the whole sequence, so an extra, missing or reordered step fails even if all the
    // expected words are present.
    EXPECT_EQ(names, row.steps);
    // Each text may match any line, wherever it stands; the order is already covered by the names
    // above.
    for (const std::string& words : row.lines) {
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.find(words) != std::string::npos; }))
            << "no line with: " << words;
    }
    // Equal lists mean the same number of steps, in the same order, with the same times and words.
    EXPECT_EQ(seen, lines) << "the observer is told each step as it is recorded";
    EXPECT_TRUE(on_sender);

    const std::string summary = record_summary(record);
    EXPECT_EQ(summary, replaced(replaced(row.summary, "<failure>", failure_of(record)), "<url>",
                                "http://127.0.0.1:" + std::to_string(http_port) + "/"));
    const std::string text = record_text(record);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text opens with the summary and a blank line.
    EXPECT_EQ(text.rfind(summary + "\n\n", 0), 0U) << text;

    // No typed value in any form the record takes.
    const std::string& everything = text;
    // The full values are followed by their distinctive middles, which survive cutting or
    // encoding. The password ends in "&=", which form encoding would change, so the full value
    // would not match, but "Xylophone" still would. The summary is covered too, being the start of
    // the text searched.
    for (const std::string& value :
         {kSettings.ssid, kSettings.password, kSettings.wallet, kSettings.server,
          std::string{"Quokka"}, std::string{"Xylophone"}, std::string{"Narwhal"},
          std::string{"Okapi"}}) {
        EXPECT_EQ(everything.find(value), std::string::npos) << value << " in\n" << everything;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendRecordRow,
    ::testing::Values(
        RecordCase{"found_by_udp",
                   {"ZINTH_OK"},
                   answer(404),
                   answer(200),
                   kLoopback,
                   std::nullopt,
                   OutcomeKind::delivered,
                   {"interface", "probe", "reply", "post", "done"},
                   {"network lo 127.0.0.1/8, up, loopback",
                    "probe to 127.0.0.1:", "8 bytes \"ZINTH_OK\": taken", "/connect: answered 200",
                    "done: delivered, device 127.0.0.1"},
                   "The device at 127.0.0.1 took the settings."},
        RecordCase{
            "a_datagram_without_the_token_then_the_fallback",
            {"HELLO", "ZINTH_OK"},
            std::nullopt,
            {},
            kOnDeviceWifi,
            std::nullopt,
            OutcomeKind::device_not_found,
            {"interface", "probe", "probe", "reply", "fallback", "done"},
            {"5 bytes \"HELLO\": not taken, no ZINTH_OK in its first 1024 bytes",
             "fallback GET http://127.0.0.1:", "(on Wi-Fi's network): failed: "},
            "Something at 127.0.0.1 answered the probe with something else (5 bytes, no ZINTH_OK "
            "in its first 1024 bytes), so it was not taken for the device."},
        RecordCase{"found_by_the_fallback",
                   {},
                   answer(200),
                   answer(200),
                   kOnDeviceWifi,
                   std::nullopt,
                   OutcomeKind::delivered,
                   {"interface", "probe", "probe", "no_reply", "fallback", "post", "done"},
                   {"no reply within 1000 ms", "(on Wi-Fi's network): answered 200"},
                   "The device at 127.0.0.1 took the settings."},
        RecordCase{
            "nothing_on_the_devices_network",
            {},
            std::nullopt,
            {},
            kOnDeviceWifi,
            std::nullopt,
            OutcomeKind::device_not_found,
            {"interface", "probe", "probe", "no_reply", "fallback", "done"},
            {"network Wi-Fi 127.0.0.2/24, up", "probe to 127.0.0.255:", "no reply within 1000 ms",
             "done: device not found"},
            "Nothing answered on the device's network (Wi-Fi 127.0.0.2/24): no reply to the probe, "
            "and <url> failed: <failure>."},
        RecordCase{
            "ethernet_beside_the_devices_wifi",
            {},
            std::nullopt,
            {},
            {link("Wi-Fi", "127.0.0.2", 24), link("Ethernet", "10.0.0.5", 24)},
            "Ethernet",
            OutcomeKind::device_not_found,
            {"interface", "interface", "probe", "probe", "no_reply", "fallback", "done"},
            {"network Ethernet 10.0.0.5/24, up, default route"},
            "Nothing answered on the device's network (Wi-Fi 127.0.0.2/24): the default route goes "
            "through Ethernet 10.0.0.5/24, so the general broadcast to 127.0.0.1 left by Ethernet, "
            "and the broadcast to the device's network, 127.0.0.255, got no answer; <url> failed: "
            "<failure>."},
        RecordCase{
            "something_else_at_the_fallback_address",
            {},
            answer(404),
            answer(200),
            kOnDeviceWifi,
            std::nullopt,
            OutcomeKind::device_not_found,
            {"interface", "probe", "probe", "no_reply", "fallback", "done"},
            {"(on Wi-Fi's network): answered 404"},
            "Nothing answered on the device's network (Wi-Fi 127.0.0.2/24): no reply to the probe, "
            "and something at 127.0.0.1 answered 404, not the device."},
        RecordCase{"not_on_the_devices_network",
                   {},
                   answer(200),
                   answer(200),
                   {link("Wi-Fi", "10.99.1.20", 24), link("Ethernet", "10.0.0.5", 24)},
                   "Wi-Fi",
                   OutcomeKind::device_not_found,
                   {"interface", "interface", "probe", "no_reply", "fallback_skipped", "done"},
                   {"fallback 127.0.0.1 not tried: no link of this computer holds 127.0.0.1"},
                   "This computer is not on the device's network: it is on Wi-Fi 10.99.1.20/24 and "
                   "Ethernet 10.0.0.5/24."},
        RecordCase{
            "no_address_from_the_devices_wifi",
            {},
            answer(200),
            answer(200),
            {link("Wi-Fi", "169.254.7.9", 16)},
            std::nullopt,
            OutcomeKind::device_not_found,
            {"interface", "probe", "no_reply", "fallback_skipped", "done"},
            {"network Wi-Fi 169.254.7.9/16, up"},
            "This computer joined a network on Wi-Fi but got no address from it: 169.254.7.9/16 is "
            "one it gave itself when nothing answered its request for one."},
        RecordCase{"home_wifi_beside_a_link_local_ethernet",
                   {},
                   answer(200),
                   answer(200),
                   {link("wlan0", "10.99.1.20", 24), link("eth0", "169.254.3.4", 16)},
                   "wlan0",
                   OutcomeKind::device_not_found,
                   {"interface", "interface", "probe", "no_reply", "fallback_skipped", "done"},
                   {"network eth0 169.254.3.4/16, up"},
                   "This computer is not on the device's network: it is on wlan0 10.99.1.20/24 and "
                   "eth0 169.254.3.4/16."},
        RecordCase{
            "a_link_local_alias_on_the_devices_wifi",
            {},
            std::nullopt,
            {},
            {link("Wi-Fi", "127.0.0.2", 24), link("Wi-Fi", "169.254.7.9", 16)},
            std::nullopt,
            OutcomeKind::device_not_found,
            {"interface", "interface", "probe", "probe", "no_reply", "fallback", "done"},
            {"network Wi-Fi 169.254.7.9/16, up"},
            "Nothing answered on the device's network (Wi-Fi 127.0.0.2/24): no reply to the probe, "
            "and <url> failed: <failure>."},
        RecordCase{"a_name_that_would_rewrite_the_text",
                   {},
                   answer(200),
                   answer(200),
                   {link("Wi-Fi\xe2\x80\xae\x1b[2J", "10.99.1.20", 24)},
                   "Wi-Fi\xe2\x80\xae\x1b[2J",
                   OutcomeKind::device_not_found,
                   {"interface", "probe", "no_reply", "fallback_skipped", "done"},
                   {"network Wi-Fi\\xe2\\x80\\xae\\x1b[2J 10.99.1.20/24, up, default route"},
                   "This computer is not on the device's network: it is on "
                   "Wi-Fi\\xe2\\x80\\xae\\x1b[2J 10.99.1.20/24."},
        RecordCase{"on_a_wider_network_that_spans_the_fallback_address",
                   {},
                   answer(200),
                   answer(200),
                   {link("eth0", "127.0.7.20", 16)},
                   "eth0",
                   OutcomeKind::device_not_found,
                   {"interface", "probe", "probe", "no_reply", "fallback_skipped", "done"},
                   {"fallback 127.0.0.1 not tried: eth0 127.0.7.20/16 holds it, but a network "
                    "wider than /24 is not the device's"},
                   "This computer is not on the device's network: it is on eth0 127.0.7.20/16."},
        RecordCase{"a_link_up_but_not_running",
                   {},
                   answer(200),
                   answer(200),
                   {not_running(link("Wi-Fi", "127.0.0.2", 24)), link("Ethernet", "10.0.0.5", 24)},
                   "Ethernet",
                   OutcomeKind::device_not_found,
                   {"interface", "interface", "probe", "no_reply", "fallback_skipped", "done"},
                   {"network Wi-Fi 127.0.0.2/24, down",
                    "fallback 127.0.0.1 not tried: Wi-Fi 127.0.0.2/24 holds it, but that link is "
                    "not connected (no carrier)"},
                   "This computer is not on the device's network: it is on Ethernet 10.0.0.5/24."},
        RecordCase{"refused",
                   {"ZINTH_OK"},
                   answer(404),
                   answer(500),
                   kLoopback,
                   std::nullopt,
                   OutcomeKind::device_refused,
                   {"interface", "probe", "reply", "post", "done"},
                   {"/connect: answered 500", "done: device refused, device 127.0.0.1"},
                   "The device at 127.0.0.1 answered the probe, but refused the settings: it "
                   "answered 500."},
        RecordCase{
            "connection_failed",
            {"ZINTH_OK"},
            answer(404),
            misbehave(Mode::reset),
            kLoopback,
            std::nullopt,
            OutcomeKind::connection_failed,
            {"interface", "probe", "reply", "post", "done"},
            {"/connect: failed: ", "done: connection failed, device 127.0.0.1"},
            "The device at 127.0.0.1 answered the probe, but sending the settings to it failed: "
            "<failure>."}),
    testing::RowName{});

TEST(SendRecord, FieldsAndLinesOfEachKindOfStep) {
    // The count of 40 bytes is the step's own field and is printed as given; the excerpt is made
    // from a separate string of 46 bytes. That string puts a quote, a backslash, a newline and a
    // byte that is not valid text ahead of a long run, to exercise both escaping and cutting.
    const SendStep reply{
        1234ms, ReplyStep{"10.0.0.1", 41234, 40,
                          printable_excerpt(std::string("ok\"\\\n\xff" + std::string(40, 'x'))),
                          false, "no ZINTH_OK in its first 1024 bytes"}};
    // The time is right-aligned in six columns, so 1234 gets two leading spaces and the 5 below
    // gets five. The quote and backslash are escaped with a backslash, the other two bytes as hex,
    // and the cut run ends in three dots.
    EXPECT_EQ(step_line(reply),
              "  1234 ms  reply from 10.0.0.1:41234, 40 bytes "
              "\"ok\\\"\\\\\\x0a\\xffxxxxxxxxxxxxxxxxxxxxxxxxxx...\": "
              "not taken, no ZINTH_OK in its first 1024 bytes");
    EXPECT_EQ(step_line({5ms, InterfaceStep{"Wi-Fi", 0xc0a80402U, 0xffffff00U, true, false, true}}),
              "     5 ms  network Wi-Fi 192.168.4.2/24, up, default route");
    // A record without steps gives empty text, without even the blank line that normally follows
    // the summary.
    EXPECT_EQ(record_summary({}), "");
    EXPECT_EQ(record_text({}), "");
}

// A reply from another of the computer's networks, left unread: its step, its fields, and the
// not-found details that name it.
TEST(SendRecord, AReplyLeftUnreadIsNamedInTheStepsAndTheDetails) {
    using namespace std::chrono_literals;
    const std::uint32_t mask = 0xffffff00U;
    SendRecord record{{
        {0ms, InterfaceStep{"wlan0", 0xc0a80402U, mask, true, false, false}},
        {0ms, InterfaceStep{"eth0", 0x0a4d0002U, mask, true, false, true}},
        {1ms, ProbeStep{"255.255.255.255", 41234, true}},
        {2ms, ReplyLeftUnreadStep{"10.77.0.1", 41234, "eth0"}},
        {3ms, ReplyLeftUnreadStep{"10.9.9.9", 41234, ""}},
        {1001ms, NoReplyStep{"no reply within 1000 ms"}},
        {2002ms, FallbackStep{"http://192.168.4.1/", "wlan0", "192.168.4.2/24", false, 0, "timed out"}},
        {2002ms, DoneStep{OutcomeKind::device_not_found, {}}},
    }};
    EXPECT_EQ(step_text(record.steps[3].detail),
              "reply from 10.77.0.1 on eth0's network: not the device's network");
    // An empty interface name selects the wording for an address outside all of the computer's
    // networks.
    EXPECT_EQ(step_text(record.steps[4].detail),
              "reply from 10.9.9.9, beyond this computer's networks: not the device's network");
    const std::string summary = record_summary(record);
    // Only the two ends of the summary are pinned, which leaves the explanation between them free
    // to change without touching this test.
    EXPECT_TRUE(summary.starts_with("Nothing answered on the device's network (wlan0 192.168.4.2/24)"))
        << summary;
    // Both unread replies are joined in one sentence, in the order of their steps. The leading
    // space shows that it is added after the usual explanation and does not replace it.
    EXPECT_TRUE(summary.ends_with(
        " Replies from 10.77.0.1 on eth0's network and 10.9.9.9, beyond this computer's networks "
        "were left unread: only a reply from the device's network is taken."))
        << summary;
}

// Interface names come from the system and may hold any bytes, so they are escaped before they
// enter the text. Readable characters stay as they are, accents and emoji included; control and
// invisible formatting characters, and bytes that are not valid UTF-8, become hex.
TEST(SendRecord, InterfaceNamesCannotRewriteTheText) {
    // Pairs of raw name and expected text. A backslash is doubled so that a name spelling out
    // "\x1b" cannot be confused with a real escape character. The length 3 keeps the zero byte, at
    // which a plain literal would end. U+0085 is escaped but U+00A0, a space, is kept. The last
    // rows hold malformed UTF-8: overlong forms, a surrogate, a value above U+10FFFF, a cut
    // sequence and a stray continuation byte, each shown byte by byte.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"wlan0", "wlan0"},
        {"Wi-Fi 2", "Wi-Fi 2"},
        {"WLAN-Verbindung \xc3\xa9\xe6\x97\xa0\xf0\x9f\x93\xb6",
         "WLAN-Verbindung \xc3\xa9\xe6\x97\xa0\xf0\x9f\x93\xb6"},
        {"eth0\x1b[31m\r\n\t", "eth0\\x1b[31m\\x0d\\x0a\\x09"},
        {std::string{"a\0b", 3}, "a\\x00b"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"c1 \xc2\x85 \xc2\x9f \xc2\xa0", "c1 \\xc2\\x85 \\xc2\\x9f \xc2\xa0"},
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
        {"\xe2\x80\xaa\xe2\x80\xae", "\\xe2\\x80\\xaa\\xe2\\x80\\xae"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
        // Every character of categories Cc, Cf, Zl and Zp, not a list of the usual suspects:
        // the joiner, the Arabic letter mark, the line and paragraph separators, the byte
        // order mark, a tag character; a narrow no-break space (Zs) stays.
        {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa", "\\xe2\\x80\\x8d\xe2\x80\xaf\\xe2\\x81\\xaa"},
        {"a\xd8\x9c" "b", "a\\xd8\\x9c" "b"},
        {"l\xe2\x80\xa8p\xe2\x80\xa9", "l\\xe2\\x80\\xa8p\\xe2\\x80\\xa9"},
        {"\xef\xbb\xbftag\xf3\xa0\x80\x81\xc2\xad", "\\xef\\xbb\\xbftag\\xf3\\xa0\\x80\\x81\\xc2\\xad"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"overlong\xc0\xaf\xe0\x80\xaf", "overlong\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"too big\xf4\x90\x80\x80", "too big\\xf4\\x90\\x80\\x80"},
        {"cut\xe2\x80", "cut\\xe2\\x80"},
        {"lone\x80x", "lone\\x80x"},
    };
    for (const auto& [name, shown] : cases) {
        // The failure message shows the input through the excerpt function, with a limit of 64, so
        // a failing row does not send raw control characters to the terminal.
        EXPECT_EQ(printable_name(name), shown) << printable_excerpt(name, 64);
    }
}

}  // namespace
}  // namespace zinth
