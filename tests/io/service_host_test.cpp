#include "internal/nuvik/components/io/service_host.hpp"

#include <gtest/gtest.h>

#include "internal/nuvik/components/io/socket.hpp"

namespace {

TEST(ServiceHostTest, TakesAValidHostNameFromTheEnvironment) {
    EXPECT_EQ(nuvik::choose_service_host("staging-2.parla.example.com", "built.in"),
              "staging-2.parla.example.com");
    EXPECT_EQ(nuvik::choose_service_host("localhost", "built.in"), "localhost");
    EXPECT_EQ(nuvik::choose_service_host("127.0.0.1", "built.in"), "127.0.0.1");
}

TEST(ServiceHostTest, KeepsTheBuiltInHostWhenTheValueIsUnsetEmptyOrNotAHostName) {
    // The null pointer stands for an unset variable. The others fail for being empty or for
    // holding a path, port, space, user part, newline, non-ASCII byte or scheme.
    for (const char* value : {static_cast<const char*>(nullptr), "", "evil.example/path",
                              "host:8443", "a b", "user@host", "h\n", "h\xc3\xa9", "https://h"}) {
        EXPECT_EQ(nuvik::choose_service_host(value, "built.in"), "built.in")
            << (value ? value : "(unset)");
    }
}

TEST(ServiceHostTest, BaseUrlIsHttpsAndAHostWithoutPortOrPath) {
    // The first use reads the environment; later changes do not count.
    ::setenv("ZARVO_PARLA_SERVICE_HOST", "first.parla.test", 1);
    // The host is kept for the whole process, so this must be the first call to base_url() in it.
    EXPECT_EQ(nuvik::socket::base_url(), "https://first.parla.test");
    ::setenv("ZARVO_PARLA_SERVICE_HOST", "second.parla.test", 1);
    EXPECT_EQ(nuvik::socket::base_url(), "https://first.parla.test");
    ::unsetenv("ZARVO_PARLA_SERVICE_HOST");
}

}  // namespace
