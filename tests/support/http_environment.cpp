// The HTTP library is set up once per test program, before any test starts a thread, as the
// program's own main does.
#include <gtest/gtest.h>

#include "provisioning/http_client.h"

namespace {

class HttpEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(zinth::initialise_http()); }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

}  // namespace
