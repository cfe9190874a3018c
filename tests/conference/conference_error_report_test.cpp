// The conference object's error reports and the engine's failure events, against the local
// service and the engine stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_events.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

// Drives failures into a conference in two ways, directly through the report seam or as events
// fired at its engine instance, and compares what reaches the service's error route with what is
// announced inside the library. An engine event is logged, turned into an exception, reported, and
// for failed connections and HMX errors also notified once the report has ended. The tests read
// the reports from errors_sent() and the notifications from events_, which counts across the whole
// test.
class ConferenceErrorReport : public parla_test::ConferenceObjectFixture {
protected:
    /// Reports `error` through the seam; how the report ended.
    outcome<void> report(std::exception_ptr error) {
        auto reported = start_on(queue(), [this, error] { return seam::report(object(), error); });
        return await(reported);
    }

    static boost::json::value report_body(const std::string& type, const std::string& text) {
        // The outer "type" is the same for every report; errorType carries the kind of failure.
        // Boost.JSON compares objects without regard to the order of their keys.
        return boost::json::value{
            {"errorDescription", text}, {"errorType", type}, {"type", "SendErrorRequest"}};
    }

    /// Records the two notified engine failures as "<kind>: <message>".
    void record_failures() {
        // The handlers capture the recorder and not the fixture. A disconnected connection has no
        // handler here, so the tests see it only as a report.
        on_internal_event<zp::peer_connection_failed_exception>(
            [events = events_](const zp::peer_connection_failed_exception& e) {
                events->add(std::string("failed: ") + e.what());
            });
        on_internal_event<zp::hmx_error_exception>(
            [events = events_](const zp::hmx_error_exception& e) {
                events->add(std::string("hmx: ") + e.what());
            });
    }

    static zp::internal::session_error session_error(const std::string& peer, int kind) {
        zp::internal::session_error error;
        error.session_id = peer;
        // This text must not turn up anywhere: the expected reports are built from the session id,
        // as in "Session error: (peer-1)".
        error.description = "second text";
        // Taken as a plain number so that a test can also send a kind other than failed and
        // disconnected.
        error.kind = kind;
        return error;
    }

    static zp::internal::hmx_error hmx_error(const std::string& description) {
        zp::internal::hmx_error error;
        // The id shows only in the log line; for HMX errors it is the description that goes into
        // the report and the notification.
        error.session_id = "hmx-peer";
        error.description = description;
        return error;
    }

    /// Has the conference's engine instance report `event`.
    static void engine_reports(const engine::session_event& event) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(engine::fire(newest_engine(), event));
    }
};

// The conference is not entered here, so reporting works without the joined state.
TEST_F(ConferenceErrorReport, ExceptionClassDecidesTheReport) {
    struct row {
        std::exception_ptr error;
        const char* type;  // null: not reported
        const char* description;
    };
    // Exceptions built without a text are reported with their type name as the description, as
    // with "MediaStreamError". The rows with a null type cover errors from other areas, such as
    // state, cancellation, HTTP and token failures, and a plain engine exception.
    const std::vector<row> rows = {
        {std::make_exception_ptr(zp::hmx_error_exception("codec down")), "HmxError", "codec down"},
        {std::make_exception_ptr(zp::peer_connection_failed_exception("pc failed")),
         "PeerConnectionFailedError", "pc failed"},
        {std::make_exception_ptr(zp::peer_connection_disconnected_exception("pc gone")),
         "PeerConnectionDisconnectedError", "pc gone"},
        {std::make_exception_ptr(zp::ice_candidate_exception("bad candidate")), "IceCandidateError",
         "bad candidate"},
        {std::make_exception_ptr(zp::create_peer_connection_exception()),
         "CreatePeerConnectionError", "CreatePeerConnectionError"},
        {std::make_exception_ptr(zp::remote_description_exception("bad sdp")),
         "RemoteDescriptionError", "bad sdp"},
        {std::make_exception_ptr(zp::signaling_channel_exception("ws down")), "WebSocketError",
         "ws down"},
        {std::make_exception_ptr(zp::create_answer_exception("no answer")), "CreateAnswerError",
         "no answer"},
        {std::make_exception_ptr(zp::media_stream_exception()), "MediaStreamError",
         "MediaStreamError"},
        {std::make_exception_ptr(zp::media_engine_exception("plain engine")), nullptr, ""},
        {std::make_exception_ptr(zp::conference_exception("ConferenceId is Incorrect!")), nullptr,
         ""},
        {std::make_exception_ptr(zp::conference_state_exception("3", "0")), nullptr, ""},
        {std::make_exception_ptr(zp::async_operation_canceled("Leaving conference on request")),
         nullptr, ""},
        {std::make_exception_ptr(zp::http_exception(500)), nullptr, ""},
        {std::make_exception_ptr(zp::restapi_exception(400, 7, "Bad", "bad request")), nullptr, ""},
        {std::make_exception_ptr(
             nuvik::invalid_cat_exception("INVALID_CONFERENCE_ACCESS_TOKEN", "refused", kConference,
                                          nuvik::secret<std::string>(std::string("cat")))),
         nullptr, ""},
        {std::make_exception_ptr(zp::json_exception("not json", "reply")), nullptr, ""},
        {std::make_exception_ptr(zp::media_exception("no permission")), nullptr, ""},
        {std::make_exception_ptr(std::runtime_error("other")), nullptr, ""},
    };
    std::vector<boost::json::value> expected;
    for (const row& each : rows) {
        SCOPED_TRACE(message_of(each.error));
        const outcome<void> ended = report(each.error);
        // The report resolves for unreported classes too; they are skipped and do not count as a
        // failure.
        EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
        if (each.type != nullptr) {
            expected.push_back(report_body(each.type, each.description));
        }
        // The whole list is compared after each row, so a doubled report, or one for a class that
        // should be skipped, shows up in the row that caused it. Each report is awaited before the
        // next starts, which fixes the order.
        EXPECT_EQ(errors_sent(), expected);
    }
    // Nothing of a report is logged.
    EXPECT_EQ(log_.count_starting_with("Error"), 0U);
}

TEST_F(ConferenceErrorReport, EngineFailuresAreReportedAndTheFatalOnesNotified) {
    // Registered before the conference is joined, so no failure can come before its handler.
    record_failures();
    enter_joined();
    engine_reports(session_error("peer-0", zp::internal::session_error::disconnected));
    engine_reports(session_error("peer-1", zp::internal::session_error::failed));
    // Waiting here before the HMX error is fired makes the order of the two notifications certain.
    ASSERT_TRUE(events_->wait_for(1));
    // Kind 2 is neither reported nor notified; its log line below is the only trace it leaves.
    engine_reports(session_error("peer-2", 2));
    engine_reports(hmx_error("HMX codec failed"));
    ASSERT_TRUE(events_->wait_for(2));

    EXPECT_EQ(events_->names(), (std::vector<std::string>{"failed: Session error: (peer-1)",
                                                          "hmx: HMX codec failed"}));
    // Reports may travel on different connections: their arrival order is not fixed.
    EXPECT_THAT(errors_sent(),
                testing::UnorderedElementsAre(
                    report_body("PeerConnectionDisconnectedError", "Session error: (peer-0)"),
                    report_body("PeerConnectionFailedError", "Session error: (peer-1)"),
                    report_body("HmxError", "HMX codec failed")));
    for (const char* peer : {"peer-0", "peer-1", "peer-2"}) {
        EXPECT_EQ(lines_equal(std::string("(WebRTC) session_error for peer ") + peer), 1U);
    }
    EXPECT_EQ(lines_equal("(WebRTC) hmx_error for peer hmx-peer"), 1U);
    // Even a fatal failure does not make the conference leave by itself.
    EXPECT_EQ(state_of(), State::joined);
}

TEST_F(ConferenceErrorReport, NotificationFollowsTheReportWhateverItsAnswer) {
    record_failures();
    enter_joined();
    {
        // While the hold is in place the report reaches the service but gets no answer, which
        // separates sending the report from the notification that follows it.
        local_service::reply_hold held =
            service_.hold_replies("POST", path_of(kConference, "/error"));
        engine_reports(session_error("peer-1", zp::internal::session_error::failed));
        ASSERT_TRUE(held.wait_until_reached(3s));
        // An empty task passes through the SDK queue first, so a notification already queued there
        // would have been recorded before the next check.
        run_on(queue(), [] {});
        EXPECT_TRUE(events_->names().empty());
        held.release();
        ASSERT_TRUE(events_->wait_for(1));
    }
    // A refused report does not hold back the notification: both failures below are still
    // announced.
    answer_error(500);
    engine_reports(hmx_error("after a refusal"));
    engine_reports(session_error("peer-2", zp::internal::session_error::failed));
    // The count includes the notification from the held report above, so three stands for that one
    // plus two new ones.
    ASSERT_TRUE(events_->wait_for(3));
    EXPECT_EQ(events_->names(),
              (std::vector<std::string>{"failed: Session error: (peer-1)", "hmx: after a refusal",
                                        "failed: Session error: (peer-2)"}));
    EXPECT_EQ(log_.count_starting_with("Error"), 0U);
}

TEST_F(ConferenceErrorReport, ClosedGuardSendsNoReportAndNotifiesNothing) {
    record_failures();
    enter_joined();
    // Noted before the destruction starts, because the late events are fired at this very
    // instance.
    const std::uint64_t engine_id = newest_engine();
    // The hold has to be there before the destruction begins, or the leave could be answered
    // before the late events are fired.
    local_service::reply_hold leave = service_.hold_replies("POST", path_of(kConference, "/leave"));
    auto destroyed = start_destroying();
    ASSERT_TRUE(leave.wait_until_reached(3s));

    // The object waits for its leave with its media still there and its guard closed.
    ASSERT_TRUE(
        engine::fire(engine_id, session_error("late", zp::internal::session_error::failed)));
    ASSERT_TRUE(engine::fire(engine_id, hmx_error("late")));
    // This event was fired last, so its log line shows that the events were handled. Without that
    // wait, the empty lists below could simply mean that nothing had happened yet.
    ASSERT_TRUE(log_.wait_for("(WebRTC) hmx_error for peer hmx-peer", 3s));
    // The destruction is waiting for this answer, so it must be released before the result is
    // awaited.
    leave.release();
    ASSERT_TRUE(await(destroyed).resolved());
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_TRUE(events_->names().empty());
}

}  // namespace
