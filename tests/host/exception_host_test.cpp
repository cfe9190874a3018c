// A host program that uses the public exceptions the way an application's own tests do (say,
// to mock a service interface): it links libzarvo_parla_sdk.so alone and constructs, throws,
// catches, copies and destroys every exception class whose constructor the library exports.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/services/session.hpp"

namespace {

using namespace zarvo::parla;

/// Throws a copy of `made` and catches it by `Caught`, then checks the text it carries.
template <class Caught, class Exception>
void check_caught_as(const Exception& made, const char* text) {
    // Stays false when the throw lands in the catch-all below, so a type that does not derive from
    // Caught fails the expectation at the end instead of escaping the test.
    bool caught = false;
    try {
        // The thrown object is a copy with the static type Exception, so Caught has to match
        // through inheritance alone.
        throw made;
    } catch (const Caught& e) {
        caught = true;
        EXPECT_STREQ(e.what(), text);
    } catch (...) {
    }
    EXPECT_TRUE(caught) << "not caught as its base";
}

/// Constructs nothing itself: `made` comes from the library's exported constructor. It is
/// copied, assigned, thrown and caught by itself and by every base named, then destroyed.
template <class Exception, class... Bases>
void check_exception(const Exception& made, const char* text) {
    // Checked first, so that a wrong text from the constructor is told apart from one damaged by a
    // later copy.
    EXPECT_STREQ(made.what(), text);

    Exception copied(made);
    EXPECT_STREQ(copied.what(), text);
    // Starts as a copy because the classes need not have a default constructor.
    Exception assigned(made);
    assigned = copied;
    EXPECT_STREQ(assigned.what(), text);
    // The move takes from the local copy, which is not read again; made stays intact for the
    // throws below.
    Exception moved(std::move(copied));
    EXPECT_STREQ(moved.what(), text);

    // Exception is given explicitly as the type to catch. The fold after it makes one such check
    // per entry of Bases and expands to nothing when the pack is empty, as for io_exception.
    check_caught_as<Exception>(made, text);
    (check_caught_as<Bases>(made, text), ...);
    // Unqualified, this is the SDK's own exception, found through the using directive; the next
    // check covers the standard base.
    check_caught_as<exception>(made, text);
    check_caught_as<std::exception>(made, text);

    // The standard library's copy of an exception, as results carry it.
    const std::exception_ptr carried = std::make_exception_ptr(made);
    // With no catch-all here, an object that came back as another type would leave the function
    // and be reported by GoogleTest as a failure.
    try {
        std::rethrow_exception(carried);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// Each temporary lives until the end of its full expression, so it is destroyed only after all its
// checks. The expected texts are exact, prefixes included.
TEST(HostExceptions, EveryExportedExceptionLivesAndDiesInTheHost) {
    check_exception(async_operation_canceled("gone"), "Operation canceled: gone");
    // The message is passed first but printed last: "bad" and "ctx" give "ctx: bad".
    check_exception(json_exception("bad", "ctx"), "ctx: bad");
    check_exception(jwt_exception("no dots"), "Ill-formed JWT: no dots");
    check_exception(io_exception("io"), "io");
    // Bases cannot be deduced from the argument, so naming them means spelling out Exception as
    // well.
    check_exception<signaling_channel_exception, io_exception>(signaling_channel_exception("ws"),
                                                               "ws");
    check_exception<http_exception, io_exception>(http_exception(503),
                                                  "Unexpected http status code: 503");
    // Only the description enters the text; status, code and reason are reachable through the
    // accessors alone.
    check_exception<restapi_exception, io_exception>(restapi_exception(400, 12, "R", "D"),
                                                     "REST API returned error: D");
    check_exception(session_exception("s"), "s");
    using state = services::session::state;
    // The states are printed as numbers, open as 2 and closed as 0, so renumbering the enumerators
    // changes this text.
    check_exception<services::session::state_exception, session_exception>(
        services::session::state_exception(state::open, state::closed),
        "Invalid session state: 2, required: 0");
    check_exception<conference_state_exception, conference_exception>(
        conference_state_exception("A", "B"), "Invalid conference state: A, required: B");
    check_exception<media_engine_exception, conference_exception>(media_engine_exception("m"), "m");
    // Both levels of the hierarchy are listed, since each must work as a handler type for a host.
    check_exception<peer_connection_failed_exception, media_engine_exception, conference_exception>(
        peer_connection_failed_exception("pcf"), "pcf");
    check_exception<hmx_error_exception, media_engine_exception, conference_exception>(
        hmx_error_exception("hmx"), "hmx");
    check_exception<create_answer_exception, media_engine_exception, conference_exception>(
        create_answer_exception("ca"), "ca");
    check_exception<remote_description_exception, media_engine_exception, conference_exception>(
        remote_description_exception("rd"), "rd");
    // Takes no argument; the text is fixed by the class.
    check_exception<create_peer_connection_exception, media_engine_exception, conference_exception>(
        create_peer_connection_exception(), "CreatePeerConnectionError");
    check_exception<ice_candidate_exception, media_engine_exception, conference_exception>(
        ice_candidate_exception("ice"), "ice");
    check_exception<media_stream_exception, media_engine_exception, conference_exception>(
        media_stream_exception(), "MediaStreamError");
    check_exception<peer_connection_disconnected_exception, media_engine_exception,
                    conference_exception>(peer_connection_disconnected_exception("pcd"), "pcd");
    check_exception(spatial_placement_exception("sp"), "sp");
}

TEST(HostExceptions, AccessorsReadWhatTheConstructorWasGiven) {
    // Every argument has a different value, so two fields swapped in the constructor would show
    // up.
    const restapi_exception refused(401, 89, "Unauthorized", "token expired");
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(refused.error_code(), 89);
    EXPECT_EQ(refused.reason(), "Unauthorized");
    EXPECT_EQ(refused.description(), "token expired");
    EXPECT_EQ(http_exception(404).status(), 404);
    const json_exception unreadable("bad", "ctx");
    EXPECT_EQ(unreadable.message(), "bad");
    EXPECT_EQ(unreadable.context(), "ctx");
    const conference_state_exception wrong("joined", "created");
    EXPECT_EQ(wrong.actual(), "joined");
    EXPECT_EQ(wrong.required(), "created");
    using state = services::session::state;
    // The first argument is the actual state and the second the required one, here in the reverse
    // order of the text check above.
    const services::session::state_exception closed(state::closed, state::open);
    EXPECT_EQ(closed.actual(), state::closed);
    EXPECT_EQ(closed.required(), state::open);
}

}  // namespace
