#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "session/session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class SessionKeepAlive : public parla_test::SessionFixture {};

TEST_F(SessionKeepAlive, TheFirstKeepAliveComesThirtySecondsAfterConstruction) {
    build_session();
    ASSERT_TRUE(wait_for_received(1, 45s));
    EXPECT_GE(std::chrono::steady_clock::now() - built_at_, 30s);
    EXPECT_EQ(received(), std::vector<std::string>{R"({"type": "keep_alive"})"});
}

}  // namespace
