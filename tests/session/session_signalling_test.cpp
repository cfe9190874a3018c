/*
 * Drives a live session over a local service and checks three things: how pushes travel from the
 * websocket to handlers, when keep-alives are written, and what an expiry does. Texts go in
 * through service_, which also keeps what the client sent; handlers registered by record or
 * on_internal_event add names to events_, and log_ holds the logged lines. Tests that hold or fail
 * writes, or count reads, use build_decorated_session and steer the link through controls_.
 * Periods and write faults are set before the session is built, so that the first keep-alive
 * already meets them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "session/session_fixture.hpp"
#include "support/push_texts.hpp"
#include "zarvo/parla/session_events.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::run_on;
using Names = std::vector<std::string>;
namespace push_texts = parla_test::push_texts;

const std::string keep_alive = R"({"type": "keep_alive"})";
// The whole log line for a keep-alive that met a write still in flight. It quotes the dropped
// text, so it has to change together with keep_alive.
const std::string write_dropped =
    R"(Websocket write is already in progress - write of "{"type": "keep_alive"}" discarded)";

class SessionSignalling : public parla_test::SessionFixture {};

TEST_F(SessionSignalling, AfterAPushOfEveryOutcomeTheNextOneStillArrives) {
    build_session();
    record<nuvik::OfferCreated>("offer");
    record<nuvik::ConferenceMessageReceived>("message");
    // An empty line means that no log text is checked for the outcome: "delivered" and "dropped"
    // are judged by the events alone. The texts are held by reference and belong to push_texts.
    const struct {
        const char* outcome;
        const std::string& text;
        std::optional<std::string> line;
    } cases[] = {
        {"delivered", push_texts::offer_created, std::nullopt},
        {"dropped", push_texts::renegotiation_ended, std::nullopt},
        {"unknown", push_texts::other_letter_case, R"(Unknown websocket event: "offerCreated")"},
        {"failed", push_texts::no_type,
         "Websocket message deserialization error: out of range, event data: " +
             push_texts::no_type},
    };
    // A conference message follows each outcome, so a push that stopped the read loop would cost
    // the message behind it. Eight pushes give five events: one offer and four messages.
    for (const auto& c : cases) {
        service_.push_websocket_message(c.text);
        service_.push_websocket_message(push_texts::conference_message);
    }
    // The fifth event comes from the last text pushed, so the earlier pushes are already handled,
    // and their lines logged, when the lines are counted below.
    ASSERT_TRUE(events_->wait_for(5));
    EXPECT_EQ(events_->names(), (Names{"offer", "message", "message", "message", "message"}));
    for (const auto& c : cases) {
        if (c.line) {
            EXPECT_EQ(lines_equal(*c.line), 1U) << c.outcome;
        }
    }
}

// Each message is handled to its end before the next read starts: a handler sees exactly the
// reads started for the messages before it and its own.
TEST_F(SessionSignalling, PushesAreHandledInArrivalOrderEachBeforeTheNextRead) {
    build_decorated_session();
    const auto handler = [this](const std::string& name) {
        return [events = events_, controls = controls_, name](const auto&) {
            events->add(name + " " + std::to_string(controls->reads_started()));
        };
    };
    on_internal_event<nuvik::OfferCreated>(handler("offer"));
    on_internal_event<nuvik::ConferenceMessageReceived>(handler("message"));
    on_internal_event<nuvik::ParticipantLeftNotification>(handler("left"));
    for (const std::string* text : {&push_texts::conference_message, &push_texts::offer_created,
                                    &push_texts::participant_left, &push_texts::conference_message,
                                    &push_texts::offer_created}) {
        service_.push_websocket_message(*text);
    }
    ASSERT_TRUE(events_->wait_for(5));
    // One read is already started when the first message is handled, hence "message 1". A loop
    // that started its next read before telling the handlers would report "message 2" there.
    EXPECT_EQ(events_->names(), (Names{"message 1", "offer 2", "left 3", "message 4", "offer 5"}));
}

TEST_F(SessionSignalling, OnlyTheKeepAliveIsWrittenTheFirstAPeriodAfterConstruction) {
    constexpr auto period = 200ms;
    use_keep_alive_period(period);
    build_session();
    ASSERT_TRUE(wait_for_received(1));
    const auto first_seen = std::chrono::steady_clock::now();
    // The clock is read after the message arrived, so a slow machine can only lengthen the
    // difference. An upper bound would make the test depend on load.
    EXPECT_GE(first_seen - built_at_, period);
    ASSERT_TRUE(wait_for_received(3));
    for (const std::string& message : received()) {
        EXPECT_EQ(message, keep_alive);
    }
    EXPECT_EQ(keep_alive.size(), 22U);
}

TEST_F(SessionSignalling, AKeepAliveDueWhileAWriteIsPendingIsDroppedAndTheNextTickWrites) {
    use_keep_alive_period(20ms);
    // Held before the session exists, so the first keep-alive, due after 20 ms, is the write that
    // stays pending. A later tick then finds it in flight and is discarded, which gives the
    // awaited line.
    run_on(queue(), [this] { controls_->hold_writes(1); });
    build_decorated_session();
    ASSERT_TRUE(log_.wait_for(write_dropped, 3s));
    EXPECT_TRUE(received().empty()) << "the held write is not written yet";
    // Still one after a tick was discarded: the second keep-alive was not queued behind the first.
    EXPECT_EQ(run_on(queue(), [this] { return controls_->held_writes(); }), 1U);

    run_on(queue(), [this] { controls_->release_writes(); });
    ASSERT_TRUE(wait_for_received(2)) << "the held write, then the next tick's";
    for (const std::string& message : received()) {
        EXPECT_EQ(message, keep_alive);
    }
    // The service may read the second message before the client's completion has logged it.
    EXPECT_TRUE(log_.wait_for_starting_with({"Successful websocket write"}, 2, 3s));
}

TEST_F(SessionSignalling, AFailedWriteIsLoggedAndLeavesReadingAlone) {
    use_keep_alive_period(20ms);
    run_on(queue(), [this] { controls_->fail_writes("write refused by the test"); });
    build_decorated_session();
    ASSERT_TRUE(log_.wait_for("Websocket write failed write refused by the test", 3s));
    record<nuvik::ConferenceMessageReceived>("message");
    service_.push_websocket_message(push_texts::conference_message);
    EXPECT_TRUE(events_->wait_for(1)) << "the read loop goes on";
    EXPECT_TRUE(wait_for_received(1)) << "the next tick writes";
    // A failed write has to end the "in progress" state as a successful one does; otherwise the
    // following ticks would be discarded and logged with this line.
    EXPECT_EQ(lines_equal(write_dropped), 0U);
}

// The library registers its own expiry handler (it leaves the current conference) when it is
// created, so an expiry is first told with only that one and no conference, then with that
// one taken off and no handler at all. Either way the session logs nothing, sends nothing,
// keeps its link and its place in the factory's list, and reads on.
TEST_F(SessionSignalling, AnExpiryWithoutHandlersDoesNothing) {
    build_session();
    record<nuvik::ConferenceMessageReceived>("message");
    const struct {
        const char* name;
        bool library_handler;
    } cases[] = {{"only the library's handler, no conference", true}, {"no handler at all", false}};
    // The order of the cases matters: the second removes the library's handler from the same live
    // session, and nothing puts it back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t handlers = run_on(queue(), [this, &c] {
            auto& expiry = notifier().get<zarvo::parla::token_expired_event>();
            if (!c.library_handler) {
                expiry.remove_handler_internal(nuvik::handler_id_of(impl_));
            }
            return expiry.handlers().size();
        });
        ASSERT_EQ(handlers, c.library_handler ? 1U : 0U);

        const std::size_t lines_before = log_.lines().size();
        const std::size_t requests_before = service_.requests().size();
        with_session([](nuvik::session& s) { s.on_session_expired(); });
        // Counted on the queue, behind work that the expiry has already put there.
        EXPECT_EQ(run_on(queue(), [this] { return log_.lines().size(); }), lines_before);
        EXPECT_EQ(service_.requests().size(), requests_before);
        EXPECT_EQ(listed(), std::vector<const void*>{session_id_});
        EXPECT_FALSE(refused(authorization(), std::string(kUserToken)));
        EXPECT_FALSE(refused(authorization(), std::nullopt));

        // Reading goes on over the same link.
        const std::size_t before = events_->names().size();
        service_.push_websocket_message(push_texts::conference_message);
        EXPECT_TRUE(events_->wait_for(before + 1));
        EXPECT_EQ(open_websockets(), 1U);
        // The count of open links alone would also be one after a close and a reconnection; the
        // total, which includes closed links, rules that out.
        EXPECT_EQ(service_.websockets().size(), 1U);
    }
}

TEST_F(SessionSignalling, AnExpiryReachesEveryHandlerPastOneThatThrows) {
    build_session();
    record<zarvo::parla::token_expired_event>("first");
    on_internal_event<zarvo::parla::token_expired_event>(
        [events = events_](const zarvo::parla::token_expired_event&) {
            // Added before the throw, so the list shows that this handler was reached.
            events->add("second");
            throw std::runtime_error("handler failure");
        });
    record<zarvo::parla::token_expired_event>("third");
    with_session([](nuvik::session& s) { s.on_session_expired(); });
    // Read without waiting: the handlers have to run before with_session returns.
    EXPECT_EQ(events_->names(), (Names{"first", "second", "third"}));
}

}  // namespace
