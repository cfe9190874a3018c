// The public session service: open, close, the session information and the subscriptions,
// through the public interface against the local service.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/public_session_fixture.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/notification_subscription.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::await;
using parla_test::holds;
using parla_test::logout_reply;
using parla_test::message_of;
using parla_test::outcome;
using parla_test::run_on;
using parla_test::settle;
using state_exception = zarvo::parla::services::session::state_exception;
using subscription = zarvo::parla::notification_subscription;
using type = zarvo::parla::notification_subscription_type;

// Adds the identify traffic to the fixture's view of the service, for the test that compares what
// was sent.
class PublicSession : public parla_test::PublicSessionFixture {
protected:
    /// The identify bodies the service received.
    std::vector<boost::json::value> identify_bodies() const {
        // The bodies are parsed so that a comparison does not depend on key order or spacing. A
        // body that is not JSON makes the parser throw, which fails the test.
        std::vector<boost::json::value> bodies;
        for (const auto& each : requests_to(kIdentify)) {
            bodies.push_back(boost::json::parse(each.body));
        }
        return bodies;
    }
};

TEST_F(PublicSession, OpenIdentifiesTheUserAndConnectsAtTheSessionAddress) {
    const struct {
        const char* name;
        user_info user;
        const char* expected_body;
    } cases[] = {
        {"empty external id and avatar", user_info{"Alice", "", "", std::string("app-chosen-id")},
         R"({"externalId":"","name":"Alice","avatarUrl":"","deviceType":"MACOS",)"
         R"("deviceIdentifier":"0000-0000","sdkVersion":"2.2.0"})"},
        {"every field", user_info{"Bob", "bob-7", "https://avatars.test/bob.png", std::nullopt},
         R"({"externalId":"bob-7","name":"Bob","avatarUrl":"https://avatars.test/bob.png",)"
         R"("deviceType":"MACOS","deviceIdentifier":"0000-0000","sdkVersion":"2.2.0"})"},
    };
    // One answer serves both rows. Its id differs from the "app-chosen-id" of the first row, and
    // the second row gives none, so "service-user-9" in a result can only have come from this
    // reply.
    answer_identify(parla_test::identify_reply(std::string(kUserToken),
                                               std::string("wss://localhost/"), "service-user-9"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows run against the same service, whose records carry over. Each row measures from
        // its own starting counts, so the second must add exactly one upgrade of its own.
        const std::size_t upgrades_before = upgrades();
        const std::size_t websockets_before = service_.websockets().size();
        const outcome<user_info> opened = open(c.user);
        ASSERT_TRUE(opened.resolved()) << message_of(opened.error);
        // The open may resolve before the service lists the WebSocket.
        ASSERT_TRUE(wait_for_websocket_beyond(websockets_before));
        EXPECT_EQ(opened.value->name, c.user.name);
        EXPECT_EQ(opened.value->external_id, c.user.external_id);
        EXPECT_EQ(opened.value->avatar_url, c.user.avatar_url);
        // The service's id, whatever the application gave.
        EXPECT_EQ(opened.value->participant_id, std::optional<std::string>("service-user-9"));

        // Compared key by key: nothing else is sent, no third-party id, metadata or push token.
        EXPECT_EQ(identify_bodies().back(), boost::json::parse(c.expected_body));
        EXPECT_EQ(upgrades(), upgrades_before + 1);
        // The service lists the session once its accept has completed, which may be after the
        // client has read the upgrade's reply.
        ASSERT_TRUE(service_.wait_for_websockets(
            [websockets_before](const auto& all) { return all.size() > websockets_before; }, 2s));
        EXPECT_EQ(service_.websockets().back().target, kSessionUpgrade);

        // Asking twice shows that reading the information neither consumes nor changes what the
        // session holds.
        for (int twice = 0; twice < 2; ++twice) {
            const outcome<user_info> info = settle(sessions().session_info());
            ASSERT_TRUE(info.resolved()) << message_of(info.error);
            EXPECT_EQ(info.value->name, opened.value->name);
            EXPECT_EQ(info.value->external_id, opened.value->external_id);
            EXPECT_EQ(info.value->avatar_url, opened.value->avatar_url);
            EXPECT_EQ(info.value->participant_id, opened.value->participant_id);
        }
        // The next row opens again, and an open is refused unless the session is back in its
        // closed state.
        const outcome<void> closed = close();
        ASSERT_TRUE(closed.resolved()) << message_of(closed.error);
    }
}

// Each row breaks one stage of the open: the identify call in the first two, the connection itself
// in the third, the WebSocket upgrade in the last. The rows share one library object, so a failed
// open that left anything behind would also spoil the open that follows it.
TEST_F(PublicSession, AFailedOpenEndsClosedAndALaterOpenSucceeds) {
    const struct {
        const char* name;
        std::function<void()> break_service;
        std::function<bool(const std::exception_ptr&)> expected;
        std::function<void()> mend;
    } cases[] = {
        {"identify answered 500",
         [this] {
             answer_identify(local_service::reply{500, {}, "", {}});
         },
         holds<zarvo::parla::http_exception>, [] {}},
        // The refused access token is blocked; the later open carries a new one.
        {"identify refused with 401 and code 89",
         [this] { answer_identify(local_service::invalid_token_reply()); },
         holds<zarvo::parla::invalid_token_exception>,
         [this] { refresh_with(parla_test::token_expiring_in(7200)); }},
        {"connections refused",
         [this] { service_.set_accept_mode(local_service::accept_mode::refuse); },
         holds<zarvo::parla::io_exception>,
         [this] { service_.set_accept_mode(local_service::accept_mode::serve); }},
        {"the upgrade refused", [this] { service_.refuse_websocket_upgrades(503); },
         holds<zarvo::parla::signaling_channel_exception>, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.break_service();
        const outcome<user_info> failed = open();
        ASSERT_FALSE(failed.resolved());
        EXPECT_TRUE(c.expected(failed.error)) << message_of(failed.error);
        // No session object may remain from the half-finished open. The information call has to
        // agree, failing just as it does before the first open.
        EXPECT_EQ(session_address(), nullptr);
        const outcome<user_info> info = settle(sessions().session_info());
        EXPECT_EQ(message_of(info.error), "Session does not exist!");

        // Restores only what the row itself upset. The identify answer is put back for every row
        // by the next statement, which is why the row answered with 500 has nothing to do here.
        c.mend();
        answer_identify(
            parla_test::identify_reply(std::string(kUserToken), std::string("wss://localhost/")));
        open_session();
        const outcome<void> closed = close();
        ASSERT_TRUE(closed.resolved()) << message_of(closed.error);
    }
}

// The order matters only for reading a failure: the trace prints the number, so "opening:
// operation 3" is the subscribe call made while the first open was under way.
enum class operation { open, close, session_info, subscribe, unsubscribe };

// Walks one session through closed, opening and open, which the exception texts number 0, 1 and 2,
// and tries in each state the operations it does not permit. The request counts at the end show
// that the refusals happened before anything was sent.
TEST_F(PublicSession, OperationsInTheWrongStateFailWithTheirStateAndSendNothing) {
    // Runs one operation to its end and keeps only the error. This lets operations with different
    // result types share one table and one check.
    const auto attempt = [this](operation op) -> std::exception_ptr {
        // The list is well formed, so the session's state is the only ground for refusing
        // subscribe and unsubscribe.
        const std::vector<subscription> list = {{"alias-1", type::conference_created}};
        switch (op) {
            case operation::open:
                return settle(sessions().open(alice())).error;
            case operation::close:
                return settle(sessions().close()).error;
            case operation::session_info:
                return settle(sessions().session_info()).error;
            case operation::subscribe:
                return settle(sessions().subscribe(list)).error;
            case operation::unsubscribe:
                return settle(sessions().unsubscribe(list)).error;
        }
        return nullptr;
    };
    // Each table leaves out what its state allows. A closed session may be opened, so open is
    // missing from the first; an open session permits the other four, so only open is in the last.
    // While opening, all five are refused.
    const struct {
        operation op;
        const char* text;
        bool state_error;  // else a conference_exception
    } closed_rows[] =
        {
            {operation::close, "Invalid session state: 0, required: 2", true},
            {operation::session_info, "Session does not exist!", false},
            {operation::subscribe, "Invalid session state: 0, required: 2", true},
            {operation::unsubscribe, "Invalid session state: 0, required: 2", true},
        },
      opening_rows[] =
          {
              {operation::open, "Invalid session state: 1, required: 0", true},
              {operation::close, "Invalid session state: 1, required: 2", true},
              {operation::session_info, "Session does not exist!", false},
              {operation::subscribe, "Invalid session state: 1, required: 2", true},
              {operation::unsubscribe, "Invalid session state: 1, required: 2", true},
          },
      open_rows[] = {
          {operation::open, "Invalid session state: 2, required: 0", true},
      };
    const auto check = [&](const auto& rows, const char* state) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(state) + ": operation " +
                         std::to_string(static_cast<int>(row.op)));
            // The text and the class are checked separately, because the missing-session refusal
            // differs from the state refusals in both.
            const std::exception_ptr error = attempt(row.op);
            EXPECT_EQ(message_of(error), row.text);
            if (row.state_error) {
                EXPECT_TRUE(holds<state_exception>(error));
            } else {
                // The session information's own class, not a session exception.
                EXPECT_TRUE(holds<zarvo::parla::conference_exception>(error));
                EXPECT_FALSE(holds<zarvo::parla::session_exception>(error));
            }
        }
    };

    check(closed_rows, "closed");
    EXPECT_TRUE(requests_to(kIdentify).empty());

    {
        // Holding the identify reply stops the first open halfway. Waiting until the request has
        // arrived makes sure the state has reached 1 before the rows run; without the hold, the
        // open could finish in the middle of the table.
        const local_service::reply_hold identify_held = service_.hold_replies("POST", kIdentify);
        auto first = parla_test::follow_public(sessions().open(alice()));
        ASSERT_TRUE(identify_held.wait_until_reached(2s));
        check(opening_rows, "opening");
        // The table has just tried a second open, so a count of one shows that it was turned away
        // before its own identify call.
        EXPECT_EQ(requests_to(kIdentify).size(), 1U);
        // The release has to come before the wait below, since the first open cannot resolve while
        // its identify reply is held.
        identify_held.release();
        // The second open left the first undisturbed.
        const outcome<user_info> opened = await(first);
        ASSERT_TRUE(opened.resolved()) << message_of(opened.error);
        EXPECT_EQ(opened.value->participant_id, std::optional<std::string>(kUserId));
    }

    // These totals cover the whole test. Ten calls were refused, four closed, five opening and one
    // open, and the single successful open accounts for the only identify and the only upgrade.
    check(open_rows, "open");
    EXPECT_EQ(requests_to(kIdentify).size(), 1U);
    EXPECT_TRUE(requests_to(kSubscriptions).empty());
    EXPECT_TRUE(requests_to(kLogout).empty());
    EXPECT_EQ(upgrades(), 1U);
}

TEST_F(PublicSession, CloseInConferenceFailsAndKeepsEverything) {
    open_session();
    ASSERT_TRUE(create_local("held-1").resolved());
    // Puts the library in a conference by writing its current conference directly, without a join.
    // The write runs on the SDK queue, as the fixture's other accesses to the library's internals
    // do.
    run_on(queue(), [this] {
        zarvo::parla::conference_info current;
        current.id = "held-1";
        access::current_conference(*impl_) = current;
    });
    nuvik::session* const opened = session_address();

    // The session is in the right state for a close, so the refusal is a plain session exception
    // and not the state exception that a call in the wrong state gets.
    const outcome<void> refused = close();
    EXPECT_EQ(message_of(refused.error), "Can't close the session while in conference");
    EXPECT_TRUE(holds<zarvo::parla::session_exception>(refused.error));
    EXPECT_FALSE(holds<state_exception>(refused.error));
    // The same address means that the session was neither torn down nor replaced. The conference
    // must also still be in both places that know it, the library's map and the session's own
    // list.
    EXPECT_EQ(session_address(), opened);
    EXPECT_EQ(held_conferences(), 1U);
    EXPECT_EQ(listed_conferences().size(), 1U);
    EXPECT_TRUE(settle(sessions().session_info()).resolved());
    EXPECT_TRUE(requests_to(kLogout).empty());

    // With the current conference cleared, the same session closes normally, so the earlier
    // refusal did not leave it half closed.
    run_on(queue(), [this] { access::current_conference(*impl_).reset(); });
    EXPECT_TRUE(close().resolved());
}

TEST_F(PublicSession, CloseDestroysTheConferencesBeforeTheLogoutAndEndsClosed) {
    open_session();
    // Two conferences, one with an access token and one without, so that the close has to clear
    // more than a single entry.
    ASSERT_TRUE(create_local("held-1").resolved());
    ASSERT_TRUE(create_local("held-2", std::string("cat-2")).resolved());
    ASSERT_EQ(listed_conferences().size(), 2U);
    nuvik::session* const opened = session_address();

    std::future<outcome<void>> closing;
    {
        // The held logout opens a window in the middle of the close. Once the request has arrived,
        // the conferences must already have left both the library's map and the session's list,
        // which proves the order: conferences first, logout second.
        const local_service::reply_hold logout_held = service_.hold_replies("POST", kLogout);
        closing = parla_test::follow_public(sessions().close());
        ASSERT_TRUE(logout_held.wait_until_reached(5s));
        // The session still exists while its logout is held.
        EXPECT_TRUE(run_on(queue(), [this, opened] {
            return access::conferences(*impl_).empty() && opened->conference_set().empty();
        }));
        // Still closing: the operations that need the session refuse.
        const outcome<void> again = close();
        EXPECT_EQ(message_of(again.error), "Session is closing");
        EXPECT_TRUE(holds<zarvo::parla::session_exception>(again.error));
        const outcome<void> subscribed =
            settle(sessions().subscribe({{"alias-1", type::conference_ended}}));
        EXPECT_EQ(message_of(subscribed.error), "Session is closing");
    }
    // Leaving the block has ended the hold, so the logout can be answered and the first close can
    // complete.
    const outcome<void> closed = await(closing);
    ASSERT_TRUE(closed.resolved()) << message_of(closed.error);
    // One logout for two close calls: the repeated close was refused without sending its own. The
    // subscription refused during the close likewise never reached the service.
    EXPECT_EQ(requests_to(kLogout).size(), 1U);
    EXPECT_TRUE(requests_to(kSubscriptions).empty());
    EXPECT_EQ(session_address(), nullptr);
    EXPECT_EQ(message_of(settle(sessions().session_info()).error), "Session does not exist!");

    // Having ended closed, the same library object must accept a new session.
    open_session();
}

// The result of a close does not depend on how the logout is answered. After a server error the
// local session is gone all the same, and the single request shows that the logout is not
// repeated.
TEST_F(PublicSession, CloseResolvesWhenTheLogoutFails) {
    open_session();
    answer_logout(logout_reply::server_error);
    const outcome<void> closed = close();
    EXPECT_TRUE(closed.resolved()) << message_of(closed.error);
    EXPECT_EQ(requests_to(kLogout).size(), 1U);
    EXPECT_EQ(message_of(settle(sessions().session_info()).error), "Session does not exist!");
    answer_logout(logout_reply::ok);
    open_session();
}

TEST_F(PublicSession, SubscriptionsSendTheirListInOrderWithDuplicates) {
    open_session();
    // The bodies are compared as text, so the order of entries, the repeated entry and the
    // spelling of each type all count. An empty list drops the "subscriptions" key altogether and
    // sends "{}", and an empty alias is sent as it is.
    const struct {
        const char* name;
        std::vector<subscription> list;
        const char* body;
    } cases[] = {
        {"an empty list", {}, "{}"},
        {"order and duplicates kept",
         {{"b", type::participant_left},
          {"a", type::conference_created},
          {"b", type::participant_left}},
         R"({"subscriptions":[{"conferenceAlias":"b","type":"Participant.Left"},)"
         R"({"conferenceAlias":"a","type":"Conference.Created"},)"
         R"({"conferenceAlias":"b","type":"Participant.Left"}]})"},
        {"every type",
         {{"a", type::conference_created},
          {"a", type::conference_ended},
          {"a", type::participant_joined},
          {"a", type::participant_left},
          {"", type::active_participants}},
         R"({"subscriptions":[{"conferenceAlias":"a","type":"Conference.Created"},)"
         R"({"conferenceAlias":"a","type":"Conference.Ended"},)"
         R"({"conferenceAlias":"a","type":"Participant.Joined"},)"
         R"({"conferenceAlias":"a","type":"Participant.Left"},)"
         R"({"conferenceAlias":"","type":"Conference.ActiveParticipants"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Subscribing and unsubscribing share one path and one body format, and only the HTTP
        // method tells them apart. Each list is therefore sent both ways against the same expected
        // text.
        for (const char* method : {"POST", "DELETE"}) {
            const outcome<void> sent =
                settle(std::string(method) == "POST" ? sessions().subscribe(c.list)
                                                     : sessions().unsubscribe(c.list));
            ASSERT_TRUE(sent.resolved()) << method << ": " << message_of(sent.error);
            const auto calls = requests_to(kSubscriptions);
            ASSERT_FALSE(calls.empty());
            // Refers into the local copy of the recorded requests, which has to outlive its use.
            const local_service::recorded_request& call = calls.back();
            EXPECT_EQ(call.method, method);
            EXPECT_EQ(call.body, c.body) << method;
            // Searches all the headers, as the request carries others too. The value must be the
            // user token that the identify reply gave for this session.
            EXPECT_TRUE(std::any_of(call.headers.begin(), call.headers.end(), [](const auto& h) {
                return h.first == "X-Token" && h.second == kUserToken;
            }));
        }
    }
}

TEST_F(PublicSession, AnySuccessfulStatusCompletesASubscriptionAndErrorsAreMapped) {
    open_session();
    const std::vector<subscription> list = {{"alias-1", type::conference_created}};
    // An empty failure function means that the call must resolve, whatever the body holds: with a
    // success status, even "<html>" is no error. A null text means that only the exception's class
    // is checked.
    const struct {
        const char* name;
        local_service::reply answer;
        std::function<bool(const std::exception_ptr&)> failure;  // empty: resolves
        const char* text;
    } cases[] = {
        {"200 without a body", local_service::reply{200, {}, "", {}}, nullptr, ""},
        {"201 with a body that is not JSON", local_service::reply{201, {}, "<html>", {}}, nullptr,
         ""},
        {"204", local_service::reply{204, {}, "", {}}, nullptr, ""},
        {"299 with JSON of any kind", local_service::json_reply(boost::json::array{1, 2}, 299),
         nullptr, ""},
        {"400 with an error body", local_service::error_reply(400, 12, "BAD", "no such alias"),
         holds<zarvo::parla::restapi_exception>, "REST API returned error: no such alias"},
        {"500", local_service::reply{500, {}, "", {}}, holds<zarvo::parla::http_exception>,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_subscriptions(c.answer);
        for (const bool subscribing : {true, false}) {
            const outcome<void> sent =
                settle(subscribing ? sessions().subscribe(list) : sessions().unsubscribe(list));
            if (!c.failure) {
                EXPECT_TRUE(sent.resolved()) << message_of(sent.error);
                // The remaining checks read the error, which a call that was meant to resolve does
                // not have.
                continue;
            }
            ASSERT_FALSE(sent.resolved());
            EXPECT_TRUE(c.failure(sent.error)) << message_of(sent.error);
            if (c.text != nullptr) {
                EXPECT_EQ(message_of(sent.error), c.text);
            }
        }
    }
    // Six answers, each used for one subscribe and one unsubscribe, make twelve requests. A higher
    // number would mean that a failed call had been sent again.
    EXPECT_EQ(requests_to(kSubscriptions).size(), 12U);
}

TEST_F(PublicSession, ASubscriptionTypeWithoutTextFailsAndSendsNothing) {
    open_session();
    // The value 5 has no text to send. It stands second, behind a valid entry, so the call has to
    // fail as a whole and not send the part of the list that could be written.
    const std::vector<subscription> list = {{"alias-1", type::conference_created},
                                            {"alias-2", static_cast<type>(5)}};
    for (const bool subscribing : {true, false}) {
        const outcome<void> sent =
            settle(subscribing ? sessions().subscribe(list) : sessions().unsubscribe(list));
        EXPECT_TRUE(holds<zarvo::parla::json_exception>(sent.error)) << message_of(sent.error);
    }
    EXPECT_TRUE(requests_to(kSubscriptions).empty());
}

// The reply step needs only the internal notifier: a refusal that arrives after the session
// has gone raises its event and fails the call, and nothing reaches the freed session.
TEST_F(PublicSession, ASubscriptionReplyAfterTheCloseTouchesNoSession) {
    // The user opens a session, subscribes and closes before the subscription is answered. The
    // hold keeps the reply back until the close has completed and the session's address is null.
    open_session();
    answer_subscriptions(local_service::invalid_token_reply());
    std::future<outcome<void>> subscribed;
    {
        const local_service::reply_hold held = service_.hold_replies("POST", kSubscriptions);
        subscribed = parla_test::follow_public(
            sessions().subscribe({{"alias-1", type::participant_joined}}));
        ASSERT_TRUE(held.wait_until_reached(2s));
        const outcome<void> closed = close();
        ASSERT_TRUE(closed.resolved()) << message_of(closed.error);
        ASSERT_EQ(session_address(), nullptr);
        // Registered while the reply is still held, so that the event cannot be missed, and after
        // the close, so that nothing raised earlier is recorded.
        record<nuvik::invalid_token_exception>("refused");
    }
    const outcome<void> ended = await(subscribed);
    // The refusal comes out twice, in two different classes: the caller's result carries the
    // public exception, and the internal notifier raises its own. The recorded list shows that the
    // event was raised exactly once.
    EXPECT_TRUE(holds<zarvo::parla::invalid_token_exception>(ended.error))
        << message_of(ended.error);
    EXPECT_EQ(events_->names(), std::vector<std::string>{"refused"});
}

// Selects one of the two public calls that create a conference: create, answered at the POST
// route, or demo, answered at the GET route.
enum class maker { create, demo };

// Shared by the next two tests, so that both ways of creating a conference are held to the same
// behaviour during a close and during the library's destruction.
const struct {
    const char* name;
    maker kind;
} creation_rows[] = {{"create", maker::create}, {"demo", maker::demo}};

// A creation whose reply comes once the close has begun builds nothing: the close has handed the
// library's conferences back, and one registered now would outlive the session. It fails as the
// other operations do during a close, and the conference id means nothing to the next session.
TEST_F(PublicSession, ACreationAnsweredDuringTheCloseRegistersNothing) {
    // Once is enough here, because the library object and its handlers live through both rows. The
    // next test destroys the library in each row and has to register again.
    record_statuses();
    for (const auto& row : creation_rows) {
        SCOPED_TRACE(row.name);
        open_session();
        // The recorded events also carry over between rows, so this position marks where the row's
        // own events begin.
        const std::size_t seen = events_->names().size();
        const std::size_t logouts = requests_to(kLogout).size();
        // Both answers are valid conferences, so the close is the only thing that can make the
        // creation fail.
        answer_create(local_service::json_reply(parla_test::conference_data("late-1", "late")));
        answer_demo(local_service::json_reply(parla_test::conference_data("late-1", "late")));
        std::future<outcome<zarvo::parla::conference_info>> creating;
        std::future<outcome<void>> closing;
        {
            // The creation must be on its way before the close starts. The wait below confirms
            // that the service has its request, while the hold keeps the reply back until the
            // close is under way.
            const local_service::reply_hold held = row.kind == maker::create
                                                       ? service_.hold_replies("POST", kCreate)
                                                       : service_.hold_replies("GET", kDemo);
            zarvo::parla::services::conference::conference_options options;
            options.alias = std::string("late");
            creating =
                parla_test::follow_public(row.kind == maker::create ? conferences().create(options)
                                                                    : conferences().demo(false));
            ASSERT_TRUE(held.wait_until_reached(2s));
            closing = parla_test::follow_public(sessions().close());
            run_on(queue(), [] {});  // the close has begun: its session's teardown waits
            // The close is still pending and has sent no logout, because the session waits for the
            // creation in flight before it logs out.
            EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout);
            EXPECT_EQ(requests_to(kLogout).size(), logouts);
        }
        const outcome<zarvo::parla::conference_info> created = await(creating);
        ASSERT_FALSE(created.resolved());
        EXPECT_TRUE(holds<zarvo::parla::session_exception>(created.error));
        EXPECT_EQ(message_of(created.error), "Session is closing");
        const outcome<void> closed = await(closing);
        ASSERT_TRUE(closed.resolved()) << message_of(closed.error);
        EXPECT_EQ(held_conferences(), 0U);
        const std::vector<std::string> names = events_->names();
        // Only the events since the mark are compared. They are written as "<status> <conference
        // id>", so the trailing spaces stand for an empty id: handlers never hear of "late-1",
        // although the reply named it.
        EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(seen),
                                           names.end()),
                  (std::vector<std::string>{"creating ", "error "}));

        // The next session knows nothing of it: declining makes a conference of its own.
        open_session();
        const outcome<void> declined = settle(conferences().decline_invitation("late-1"));
        EXPECT_TRUE(declined.resolved()) << message_of(declined.error);
        EXPECT_EQ(listed_conferences().size(), 1U);
        ASSERT_TRUE(close().resolved());
    }
}

// The same during the library's destruction, which waits for the creation: nothing is left
// behind, also under the leak checker.
TEST_F(PublicSession, ACreationInFlightAtTheLibrarysDestructionLeavesNothing) {
    for (const auto& row : creation_rows) {
        SCOPED_TRACE(row.name);
        // The first row uses the fixture's own library object. That row moves it away and destroys
        // it, so the second has to make a new one.
        if (!library_) {
            create_library(parla_test::token_expiring_in(3600));
        }
        open_session();
        record_statuses();
        const std::size_t seen = events_->names().size();
        const std::size_t logouts = requests_to(kLogout).size();
        // Both are taken while the fixture still owns the library. They refer to the live object
        // and may be used only until its destruction has finished.
        nuvik::task_queue& sdk_queue = queue();
        zarvo::parla::sdk_impl& impl = *impl_;
        std::future<outcome<zarvo::parla::conference_info>> creating;
        std::thread destroyer;
        {
            const local_service::reply_hold held = row.kind == maker::create
                                                       ? service_.hold_replies("POST", kCreate)
                                                       : service_.hold_replies("GET", kDemo);
            creating = parla_test::follow_public(
                row.kind == maker::create ? conferences().create({}) : conferences().demo(false));
            ASSERT_TRUE(held.wait_until_reached(2s));
            // The destructor blocks until the creation is answered, and this thread is the one
            // holding the answer back, so destroying the library here would never end. Until the
            // thread is joined only non-fatal checks are used, since returning with a joinable
            // std::thread terminates the program.
            destroyer = std::thread([library = std::move(library_)]() mutable { library.reset(); });
            // The shutdown has taken the session down to its teardown, which waits for the reply.
            EXPECT_TRUE(parla_test::wait_until(
                [&] { return run_on(sdk_queue, [&impl] { return !access::session(impl); }); }));
        }
        const outcome<zarvo::parla::conference_info> created = await(creating);
        destroyer.join();
        // What this pointed to went with the library, so it must not be used again.
        impl_ = nullptr;
        ASSERT_FALSE(created.resolved());
        EXPECT_TRUE(holds<zarvo::parla::session_exception>(created.error));
        EXPECT_EQ(message_of(created.error), "Session is closing");
        const std::vector<std::string> names = events_->names();
        EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(seen),
                                           names.end()),
                  (std::vector<std::string>{"creating ", "error "}));
        // The session still logs out, exactly once, although the library was destroyed with a
        // creation pending.
        EXPECT_EQ(requests_to(kLogout).size(), logouts + 1);
        EXPECT_TRUE(parla_test::library_threads_gone());
    }
}

// A creation answered while the shutdown waits for a joining conference finds its session not
// yet in its teardown: the object it brings goes back through that session, so that it leaves
// the session's list as well as being deleted.
TEST_F(PublicSession, ACreationAnsweredWhileTheShutdownWaitsForAConferenceGoesBack) {
    constexpr const char* kJoin = "/v1/conferences/joining-1/join";
    // The join is to fail in the end, but only when its hold is lifted. Until then it keeps its
    // conference busy and the shutdown waiting.
    service_.add_route("POST", kJoin, local_service::reply{500, {}, "", {}});
    open_session();
    record_statuses();
    nuvik::task_queue& sdk_queue = queue();
    zarvo::parla::sdk_impl& impl = *impl_;
    nuvik::session* const opened = session_address();
    std::future<outcome<zarvo::parla::conference_info>> joining;
    std::future<outcome<zarvo::parla::conference_info>> creating;
    std::thread destroyer;
    const nuvik::conference* joining_object = nullptr;
    {
        // Two nested holds set the order of events. The inner one ends first, so the creation is
        // answered while the join is still held; the join is answered only when the outer block
        // ends.
        const local_service::reply_hold join_held = service_.hold_replies("POST", kJoin);
        zarvo::parla::conference_info target;
        target.id = "joining-1";
        joining = parla_test::follow_public(conferences().listen(target, {}));
        ASSERT_TRUE(join_held.wait_until_reached(5s));
        const std::vector<parla_test::conference_summary> listed = listed_conferences();
        ASSERT_EQ(listed.size(), 1U);
        // Kept for its address alone, to recognise the conference in the session's list later on.
        joining_object = listed[0].address;
        {
            const local_service::reply_hold create_held = service_.hold_replies("POST", kCreate);
            creating = parla_test::follow_public(conferences().create({}));
            ASSERT_TRUE(create_held.wait_until_reached(2s));
            destroyer = std::thread([library = std::move(library_)]() mutable { library.reset(); });
            // The shutdown has handed the map's conference to the session, which waits for the
            // join before deleting it; the session itself is still held.
            EXPECT_TRUE(parla_test::wait_until([&] {
                return run_on(sdk_queue, [&impl] { return access::conferences(impl).empty(); });
            }));
            // This sets the case apart from the previous test: there the library had already let
            // go of its session when the creation was answered, here it still holds it.
            EXPECT_TRUE(run_on(sdk_queue,
                               [&impl, opened] { return access::session(impl).get() == opened; }));
        }
        // The destroyer is running: nothing here may end the test early.
        const outcome<zarvo::parla::conference_info> created = await(creating);
        EXPECT_TRUE(holds<zarvo::parla::session_exception>(created.error));
        // Reads the message only when there is an error, so that a creation that wrongly succeeds
        // shows up as an empty text.
        EXPECT_EQ(created.error ? message_of(created.error) : "", "Session is closing");
        // Only the joining conference may be listed. The created one must have left the list
        // again, or the session would keep a pointer to a deleted object. The cast only matches
        // the list's element type, as the summary stores a pointer to const.
        EXPECT_EQ(
            run_on(sdk_queue, [opened] { return opened->conference_set(); }),
            (std::vector<nuvik::conference*>{const_cast<nuvik::conference*>(joining_object)}));
    }
    destroyer.join();
    impl_ = nullptr;
    EXPECT_FALSE(await(joining).resolved());
    // The first three events belong to the listen call, which gets as far as joining. Then the
    // creation starts and fails with an empty id, and last the join fails once its hold has ended.
    // No "created" event appears for the second conference.
    EXPECT_EQ(events_->names(),
              (std::vector<std::string>{"creating ", "created joining-1", "joining joining-1",
                                        "creating ", "error ", "error joining-1"}));
    EXPECT_EQ(requests_to(kLogout).size(), 1U);
    EXPECT_TRUE(parla_test::library_threads_gone());
}

// The destructor must take the same path as an explicit close, with the conferences destroyed
// before the logout is sent.
TEST_F(PublicSession, DestroyingTheLibraryDestroysTheConferencesThenLogsOut) {
    open_session();
    ASSERT_TRUE(create_local("held-1").resolved());
    ASSERT_TRUE(create_local("held-2").resolved());
    nuvik::session* const opened = session_address();
    nuvik::task_queue& sdk_queue = queue();
    {
        const local_service::reply_hold logout_held = service_.hold_replies("POST", kLogout);
        std::thread destroyer([library = std::move(library_)]() mutable { library.reset(); });
        // Stored and checked only after the join, because a fatal assertion here would leave the
        // test with the thread still running.
        const bool logout_reached = logout_held.wait_until_reached(5s);
        // The shutdown waits for the logout on the SDK thread, which still serves the queue.
        const bool conferences_gone = logout_reached && run_on(sdk_queue, [opened] {
                                          return opened->conference_set().empty();
                                      });
        // The hold's scope also contains the join, so the release must be explicit: the destroyer
        // waits for the logout reply, and joining it first would block for as long as the reply is
        // held.
        logout_held.release();
        destroyer.join();
        EXPECT_TRUE(logout_reached);
        EXPECT_TRUE(conferences_gone);
    }
    impl_ = nullptr;
    EXPECT_EQ(requests_to(kLogout).size(), 1U);
    EXPECT_TRUE(parla_test::library_threads_gone());
}

}  // namespace
