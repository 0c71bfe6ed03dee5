// The window sets up no HTTP library before its first send: whichever request comes first
// sets it up (and loads it, where it is loaded at run time). An executable of its own, so
// that nothing has set it up before the test.
#include <gtest/gtest.h>

#include "fake_device/fake_http_server.h"
#include "provisioning/constants.h"
#include "provisioning/http_client.h"

namespace zinth {
namespace {

TEST(HttpFirstUse, AFormPostAsTheFirstRequestSetsTheLibraryUp) {
    fake::FakeHttpServer device;
    device.set_behaviour(std::string{kConnectPath}, fake::answer(200));
    const auto answer = http_post_form(device_url("127.0.0.1", device.port(), kConnectPath), "a=1",
                                       {std::chrono::seconds{5}, std::chrono::seconds{5}});
    EXPECT_TRUE(answer.completed) << answer.failure;
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(device.requests().size(), 1U);
    EXPECT_EQ(device.requests().front().body, "a=1");
    EXPECT_TRUE(initialise_http());
}

}  // namespace
}  // namespace zinth
