/*
 * Feeds failed connection attempts to nuvik::classify_failed_attempt and checks the exception to
 * announce, rethrown to learn its class and text, together with the reason string, so that
 * whatever was thrown, even an int, ends as a signalling exception with a non-empty reason.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "internal/nuvik/components/session.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using zarvo::parla::signaling_channel_exception;

TEST(FailedReconnectionAttempt, IsAnnouncedAsASignallingExceptionWithAReason) {
    const std::exception_ptr refused_upgrade = std::make_exception_ptr(
        signaling_channel_exception("The WebSocket handshake was declined"));
    const struct {
        const char* name;
        std::exception_ptr error;
        // Two exception_ptr values are equal only when they refer to the same exception object.
        // True therefore demands the original, passed through, and false demands a new one.
        bool same_object;
        std::string announced_text;
        // Parts from the announced text only when that is empty: "" is announced unchanged, but
        // its reason becomes "Unspecified error".
        std::string reason;
    } cases[] = {
        {"a refused upgrade", refused_upgrade, true, "The WebSocket handshake was declined",
         "The WebSocket handshake was declined"},
        {"a refused connection",
         std::make_exception_ptr(zarvo::parla::io_exception("Connection refused")), false,
         "Connection refused", "Connection refused"},
        {"an empty text", std::make_exception_ptr(std::runtime_error("")), false, "",
         "Unspecified error"},
        {"an empty text of the class itself",
         std::make_exception_ptr(signaling_channel_exception("")), true, "", "Unspecified error"},
        {"not a standard exception", std::make_exception_ptr(42), false, "", "Unspecified error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nuvik::failed_attempt classified = nuvik::classify_failed_attempt(c.error);
        EXPECT_EQ(classified.announced == c.error, c.same_object);
        try {
            std::rethrow_exception(classified.announced);
        } catch (const signaling_channel_exception& announced) {
            EXPECT_EQ(std::string(announced.what()), c.announced_text);
        } catch (...) {
            ADD_FAILURE() << "announced as another class";
        }
        EXPECT_EQ(classified.reason, c.reason);
    }
}

}  // namespace
