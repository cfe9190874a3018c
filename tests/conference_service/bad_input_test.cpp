// What the conference operations refuse, and input that must not change what is sent: each
// refusal announces nothing unless said.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;

class ConferenceBadInput : public ConferenceServiceFixture {};

TEST_F(ConferenceBadInput, RefusalsAnnounceNothingAndLeaveTheCurrentConference) {
    using conference_service = zarvo::parla::services::conference;
    struct refusal_case {
        const char* name;
        /// Whether "room-x" is joined first.
        bool joined_first;
        /// Whether the session is closed first.
        bool closed_first;
        std::function<zarvo::parla::service_result<conference_info>(conference_service&)> call;
        std::string message;
    };
    const std::vector<refusal_case> cases = {
        {"join of an empty id", false, false,
         [](conference_service& c) { return c.join(conference_info{}, {}); }, "No Conference Id"},
        {"listen to an empty id", false, false,
         [](conference_service& c) { return c.listen(conference_info{}, {}); }, "No Conference Id"},
        {"join while a conference is current", true, false,
         [](conference_service& c) { return c.join(record_of("room-y"), {}); },
         "Conference room-x already running"},
        {"listen while a conference is current", true, false,
         [](conference_service& c) { return c.listen(record_of("room-y"), {}); },
         "Conference room-x already running"},
        {"an empty id while a conference is current", true, false,
         [](conference_service& c) { return c.join(conference_info{}, {}); }, "No Conference Id"},
        {"join without a session", false, true,
         [](conference_service& c) { return c.join(record_of("room-y"), {}); },
         "Invalid session state: 0, required: 2"},
        {"create without a session", false, true,
         [](conference_service& c) { return c.create({}); }, "No session"},
        {"demo without a session", false, true, [](conference_service& c) { return c.demo(false); },
         "No session"},
    };
    for (const refusal_case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.joined_first) {
            ASSERT_TRUE(join("room-x").resolved());
        }
        if (each.closed_first) {
            close_session();
        }
        const std::string before = current_text();
        const std::size_t joins = calls_of(scripted_call::join).size();
        statuses_->clear();

        const auto refused = settle_public(each.call(conference()));
        ASSERT_FALSE(refused.resolved());
        EXPECT_EQ(message_of(refused.error), each.message);
        EXPECT_TRUE(statuses_->events().empty());
        EXPECT_EQ(current_text(), before);
        EXPECT_EQ(calls_of(scripted_call::join).size(), joins);

        if (each.joined_first) {
            ASSERT_TRUE(leave().resolved());
        }
        if (each.closed_first) {
            open_session();
        }
    }
}

// A leave needs a current conference that the library holds, and one that is joining, joined
// or leaving (white-box: the current record set over the idle conference that create
// registered). Otherwise it is refused, announces nothing, sends no leave and keeps the current
// conference and the map as they were.
TEST_F(ConferenceBadInput, ALeaveIsRefusedUnlessItsConferenceIsUnderWay) {
    struct refusal_case {
        const char* name;
        /// The current conference's id; none for no current conference.
        std::optional<std::string> current;
        status stored;
        std::string message;
    };
    const std::vector<refusal_case> cases = {
        {"no current conference", std::nullopt, status::joined, "Conference does not exist!"},
        {"a current conference the library does not hold", "not-held", status::joined,
         "Conference does not exist!"},
        {"creating", "conference-1", status::creating, "Conference is not active!"},
        {"created", "conference-1", status::created, "Conference is not active!"},
        {"left", "conference-1", status::left, "Conference is not active!"},
        {"destroyed", "conference-1", status::destroyed, "Conference is not active!"},
        {"error", "conference-1", status::error, "Conference is not active!"},
    };
    ASSERT_TRUE(create("weekly").resolved());  // "conference-1"
    for (const refusal_case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.current) {
            access::set_current_conference(impl(), *each.current, each.stored);
        } else {
            access::clear_current_conference(impl());
        }
        const std::string before = current_text();
        statuses_->clear();

        const auto refused = leave();
        ASSERT_FALSE(refused.resolved());
        EXPECT_THROW(std::rethrow_exception(refused.error), zarvo::parla::conference_exception);
        EXPECT_EQ(message_of(refused.error), each.message);
        EXPECT_TRUE(statuses_->events().empty());
        EXPECT_EQ(current_text(), before);
        EXPECT_EQ(held_ids(), std::vector<std::string>{"conference-1"});
    }
    access::clear_current_conference(impl());
    EXPECT_TRUE(calls_of(scripted_call::leave).empty());
}

TEST_F(ConferenceBadInput, ADemoRefusedAtOnceStaysRegisteredAndIsNotCurrent) {
    ASSERT_TRUE(join("room-x").resolved());
    statuses_->clear();
    const auto refused = settle_public(conference().demo(false));
    ASSERT_FALSE(refused.resolved());
    EXPECT_EQ(message_of(refused.error), "Conference room-x already running");
    const event_list expected = {{status::creating, ""}, {status::created, "demo-conference"}};
    EXPECT_EQ(statuses_->events(), expected);
    const auto still = current();
    ASSERT_TRUE(still.resolved());
    EXPECT_EQ(still.value->id, "room-x");
    EXPECT_EQ(held_ids(), (std::vector<std::string>{"demo-conference", "room-x"}));
}

TEST_F(ConferenceBadInput, ACreateWithAnAliasInUseFailsAfterCreatingAndError) {
    ASSERT_TRUE(create("weekly").resolved());
    statuses_->clear();
    const auto again = create("weekly");
    ASSERT_FALSE(again.resolved());
    EXPECT_THROW(std::rethrow_exception(again.error), zarvo::parla::conference_exception);
    EXPECT_EQ(message_of(again.error), "Conference already exists");
    const event_list expected = {{status::creating, ""}, {status::error, ""}};
    EXPECT_EQ(statuses_->events(), expected);
    EXPECT_EQ(calls_of(scripted_call::create).size(), 1U);
    EXPECT_EQ(current_text(), "Conference does not exist!");
}

TEST_F(ConferenceBadInput, AHostileIdStaysOnePercentEncodedSegment) {
    const auto joined = join("a/../b?x");
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    EXPECT_EQ(joined.value->id, "a/../b?x");
    const auto joins = calls_of(scripted_call::join);
    ASSERT_EQ(joins.size(), 1U);
    EXPECT_EQ(joins[0].conference_id, "a/../b?x");
    EXPECT_EQ(joins[0].request.target, "/v1/conferences/a%2F..%2Fb%3Fx/join");
    ASSERT_TRUE(leave().resolved());
    const auto leaves = calls_of(scripted_call::leave);
    ASSERT_EQ(leaves.size(), 1U);
    EXPECT_EQ(leaves[0].request.target, "/v1/conferences/a%2F..%2Fb%3Fx/leave");
}

TEST_F(ConferenceBadInput, AnAccessTokenWithALineBreakIsRefusedBeforeTheJoinIsSent) {
    for (const char* token : {"tok\r\nInjected-7f3a: 1", "tok\nInjected-7f3a: 1"}) {
        const std::string id = std::string("room-") + (token[3] == '\r' ? "cr" : "lf");
        SCOPED_TRACE(id);
        secrets_.push_back("Injected-7f3a");
        statuses_->clear();
        join_options options = audio_only();
        options.connection.conference_access_token = std::string(token);

        const auto joined = join(record_of(id), options);
        ASSERT_FALSE(joined.resolved());
        EXPECT_THROW(std::rethrow_exception(joined.error), zarvo::parla::io_exception);
        EXPECT_EQ(message_of(joined.error).find("Injected-7f3a"), std::string::npos);
        const event_list expected = {{status::creating, ""},
                                     {status::created, id},
                                     {status::joining, id},
                                     {status::error, id}};
        EXPECT_EQ(statuses_->events(), expected);
        EXPECT_TRUE(calls_of(scripted_call::join).empty());
        EXPECT_EQ(current_text(), "Conference does not exist!");
    }
}

}  // namespace

namespace {

using namespace parla_test;

// A close hands the map's conferences back before it takes the session down; a conference made
// meanwhile would outlive its session, so every operation that makes one refuses.
TEST_F(ConferenceBadInput, OperationsThatMakeAConferenceAreRefusedWhileTheSessionCloses) {
    using conference_service = zarvo::parla::services::conference;
    local_service::reply_hold logout = service_.hold_replies("POST", "/v1/users/logout");
    auto closing = library_->session().close();
    ASSERT_TRUE(logout.wait_until_reached(5s));

    struct closing_case {
        std::function<zarvo::parla::service_result<conference_info>(conference_service&)> call;
        /// The session has already gone to its teardown when the logout is sent.
        const char* message;
    };
    const std::vector<closing_case> cases = {
        {[](conference_service& c) { return c.join(record_of("room-y"), {}); },
         "Session is closing"},
        {[](conference_service& c) { return c.listen(record_of("room-y"), {}); },
         "Session is closing"},
        {[](conference_service& c) { return c.create({}); }, "No session"},
        {[](conference_service& c) { return c.demo(false); }, "No session"},
    };
    for (const closing_case& each : cases) {
        const auto refused = settle_public(each.call(conference()));
        ASSERT_FALSE(refused.resolved());
        EXPECT_EQ(message_of(refused.error), each.message);
    }
    EXPECT_TRUE(statuses_->events().empty());
    EXPECT_TRUE(held_ids().empty());
    logout.release();
    EXPECT_TRUE(settle_public(std::move(closing)).resolved());
}

}  // namespace
