/*
 * Checks how the process-wide REST base URL gets fixed, using gtest exit tests whose child process
 * turns one chain of conditions into exit code 0 or 1. The order of calls inside a scenario is
 * what is under test, because setting a non-empty address or merely reading the URL settles it for
 * the rest of that process. An empty address settles nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "internal/nuvik/components/io/socket.hpp"
#include "internal/nuvik/rest/http.hpp"

// The base URL is process-wide and set once, so each scenario runs in a process of its own.

namespace {

using nuvik::http;

/// Exits with 0 when `check` holds, 1 otherwise.
template <class Check>
[[noreturn]] void exit_with(Check check) {
    std::exit(check() ? 0 : 1);
}

// False covers both no exception and a `std::runtime_error` with another text; other exception
// types pass through.
bool throws_already_set(const std::string& url) {
    try {
        http::setup_base_url(url);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()) == "Base url already set!";
    }
    return false;
}

TEST(BaseUrl, ASetAddressIsTheOneUsedAndCannotBeReplaced) {
    EXPECT_EXIT(exit_with([] {
                    http::setup_base_url("https://service.test");
                    return http::base_url() == "https://service.test" &&
                           throws_already_set("https://other.test") &&
                           http::base_url() == "https://service.test";
                }),
                testing::ExitedWithCode(0), "");
}

TEST(BaseUrl, TheDefaultIsTakenOnFirstUseAndThenHolds) {
    EXPECT_EXIT(exit_with([] {
                    // This first `base_url()` call takes the default, so the setup attempted last
                    // must fail.
                    return http::base_url() == nuvik::socket::base_url() &&
                           http::base_url().rfind("https://", 0) == 0 &&
                           throws_already_set("https://other.test");
                }),
                testing::ExitedWithCode(0), "");
}

TEST(BaseUrl, AnEmptyAddressGivesWayToTheDefault) {
    EXPECT_EXIT(exit_with([] {
                    http::setup_base_url("");
                    // Repeating the empty address must not throw either.
                    http::setup_base_url("");
                    return http::base_url() == nuvik::socket::base_url();
                }),
                testing::ExitedWithCode(0), "");
}

}  // namespace
