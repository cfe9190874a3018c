/*
 * Checks the public exception types from the side of an application that catches them. One test
 * compares the text of each listed exception when it is caught through the library's base class,
 * another reads back the values an exception keeps, and the last throws exceptions and catches
 * them as other types to fix their inheritance. Callers' catch clauses and messages depend on all
 * three, so a failure here points to a change they could notice.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/services/session.hpp"

namespace {

using namespace zarvo::parla;

TEST(PublicExceptions, Texts) {
    using state = services::session::state;
    struct Row {
        // Building each exception on demand lets types with different constructors share one
        // table.
        std::function<std::exception_ptr()> make;
        const char* text;
    };
    // Taking the argument by its own type matters: make_exception_ptr stores a copy of the static
    // type, so a base-class parameter would slice the exception.
    auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    // Some rows fix edge cases: an empty reason still leaves the "Operation canceled: " prefix,
    // and an empty context still leaves the colon, as in ": M". Session states appear as numbers,
    // so open against closed reads 2 and 0, while conference states are given as text.
    const Row rows[] = {
        {[&] { return ptr(async_operation_canceled("Destroyed")); },
         "Operation canceled: Destroyed"},
        {[&] { return ptr(async_operation_canceled("")); }, "Operation canceled: "},
        {[&] { return ptr(json_exception("M", "C")); }, "C: M"},
        {[&] { return ptr(json_exception("M", "")); }, ": M"},
        {[&] { return ptr(jwt_exception("no dots")); }, "Ill-formed JWT: no dots"},
        {[&] { return ptr(io_exception("io")); }, "io"},
        {[&] { return ptr(security_check_exception("tls")); }, "tls"},
        {[&] { return ptr(signaling_channel_exception("ws")); }, "ws"},
        {[&] { return ptr(http_exception(503)); }, "Unexpected http status code: 503"},
        {[&] { return ptr(restapi_exception(400, 12, "R", "D")); }, "REST API returned error: D"},
        {[&] { return ptr(invalid_token_exception(401, 89, "R", "D")); },
         "REST API returned error: D"},
        {[&] { return ptr(session_exception("s")); }, "s"},
        {[&] { return ptr(services::session::state_exception(state::open, state::closed)); },
         "Invalid session state: 2, required: 0"},
        {[&] { return ptr(conference_exception("c")); }, "c"},
        {[&] { return ptr(conference_state_exception("A", "B")); },
         "Invalid conference state: A, required: B"},
        {[&] { return ptr(media_engine_exception("m")); }, "m"},
        {[&] { return ptr(peer_connection_failed_exception("pcf")); }, "pcf"},
        {[&] { return ptr(hmx_error_exception("hmx")); }, "hmx"},
        {[&] { return ptr(create_answer_exception("ca")); }, "ca"},
        {[&] { return ptr(remote_description_exception("rd")); }, "rd"},
        {[&] { return ptr(create_peer_connection_exception()); }, "CreatePeerConnectionError"},
        {[&] { return ptr(ice_candidate_exception("ice")); }, "ice"},
        {[&] { return ptr(media_stream_exception()); }, "MediaStreamError"},
        {[&] { return ptr(peer_connection_disconnected_exception("pcd")); }, "pcd"},
        {[&] { return ptr(spatial_placement_exception("sp")); }, "sp"},
        {[&] { return ptr(media_exception("me")); }, "me"},
    };
    // A type outside the library's base class would not match the catch below; it would escape the
    // loop and fail the test.
    for (const Row& row : rows) {
        try {
            std::rethrow_exception(row.make());
        } catch (const zarvo::parla::exception& e) {
            EXPECT_STREQ(e.what(), row.text);
        }
    }
}

TEST(PublicExceptions, KeptValuesTravelWithCopies) {
    const restapi_exception original(400, 12, "R", "D");
    // The values are checked on a copy because exceptions may be copied while they are thrown or
    // stored.
    const restapi_exception copy = original;
    EXPECT_EQ(copy.status(), 400);
    EXPECT_EQ(copy.error_code(), 12);
    EXPECT_EQ(copy.reason(), "R");
    EXPECT_EQ(copy.description(), "D");
    // Only the description enters the text; status, error code and reason can be read through
    // their accessors alone.
    EXPECT_STREQ(copy.what(), "REST API returned error: D");

    EXPECT_EQ(http_exception(503).status(), 503);
    const json_exception json("M", "C");
    EXPECT_EQ(json.message(), "M");
    EXPECT_EQ(json.context(), "C");
    const conference_state_exception conf("A", "B");
    EXPECT_EQ(conf.actual(), "A");
    EXPECT_EQ(conf.required(), "B");
    // The actual state comes first and the required one second. Both have the same type, so
    // swapping them would still compile.
    const services::session::state_exception st(services::session::state::open,
                                                services::session::state::closed);
    EXPECT_EQ(st.actual(), services::session::state::open);
    EXPECT_EQ(st.required(), services::session::state::closed);
}

// Caught is named by the caller and Thrown is deduced, so the object is thrown with its full type.
// A catch by reference matches that type or an accessible base, which makes this a runtime test of
// inheritance.
template <class Caught, class Thrown>
bool caught_as(Thrown thrown) {
    try {
        throw thrown;
    } catch (const Caught&) {
        return true;
    } catch (...) {
        // Swallows whatever did not match, so a wrong type gives false and does not end the test.
        return false;
    }
}

TEST(PublicExceptions, Tree) {
    EXPECT_TRUE(caught_as<io_exception>(restapi_exception(400, 12, "R", "D")));
    EXPECT_TRUE(caught_as<zarvo::parla::exception>(restapi_exception(400, 12, "R", "D")));
    // With the first check this gives a chain: an invalid token is a REST error, and a REST error
    // is an I/O error.
    EXPECT_TRUE(caught_as<restapi_exception>(invalid_token_exception(401, 89, "R", "D")));
    EXPECT_TRUE(caught_as<io_exception>(security_check_exception("x")));
    EXPECT_TRUE(caught_as<io_exception>(signaling_channel_exception("x")));
    EXPECT_TRUE(caught_as<io_exception>(http_exception(500)));
    EXPECT_TRUE(caught_as<session_exception>(services::session::state_exception(
        services::session::state::closed, services::session::state::open)));
    EXPECT_TRUE(caught_as<conference_exception>(conference_state_exception("a", "b")));
    EXPECT_TRUE(caught_as<media_engine_exception>(media_stream_exception()));
    // Despite its name, this one is caught as a conference error.
    EXPECT_TRUE(caught_as<conference_exception>(peer_connection_disconnected_exception("x")));
    EXPECT_TRUE(caught_as<std::exception>(media_exception("x")));
    // The negative cases keep the branches apart: a malformed token is not an I/O error, and a
    // conference state error is not a media engine error.
    EXPECT_FALSE(caught_as<io_exception>(jwt_exception("x")));
    EXPECT_FALSE(caught_as<media_engine_exception>(conference_state_exception("a", "b")));
}

}  // namespace
