#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "local_service/server.hpp"
#include "sdk/sdk_test_support.hpp"
#include "support/log_capture.hpp"
#include "zarvo/parla/sdk.hpp"

namespace parla_test {

/// The library object, created as an application creates it, against the local service in the
/// test's own network namespace, with the library's log captured from before the object is
/// made. A fixture over it creates the object when its tests need it and destroys it before its
/// own members go; the refreshes the object asks for wait in `refreshes_`, unanswered unless a
/// test answers them.
class LocalLibraryFixture : public ::testing::Test {
protected:
    /// Creates the library object with `access_token`, after destroying the one there is.
    void create_library(const std::string& access_token) {
        if (library_) {
            destroy_within(std::move(library_));
        }
        access_token_ = access_token;
        library_ = zarvo::parla::sdk::create(access_token_, refreshes_.callback());
    }

    /// Fails the test for each captured line that carries one of `texts`.
    void expect_never_logged(const std::vector<std::string>& texts) const {
        for (const auto& line : log_.lines()) {
            for (const std::string& text : texts) {
                EXPECT_EQ(line.text.find(text), std::string::npos) << line.text;
            }
        }
    }

    log_capture log_;  // made before, destroyed after the library object
    local_service::server service_;
    refresh_inbox refreshes_;
    std::string access_token_;
    std::unique_ptr<zarvo::parla::sdk> library_;
};

}  // namespace parla_test
