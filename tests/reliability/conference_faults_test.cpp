// Faults around a conference on the local service, through the public interface: a 500 or 503
// to each conference call and telemetry upload, and the conference's reports of a signalling
// link that is lost and refused across the back-off cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/conference_faults_fixture.hpp"
#include "support/test_names.hpp"
#include "zarvo/parla/notification_subscription.hpp"

namespace {

using namespace std::chrono_literals;
using local_service::scripted_call;
using parla_test::message_of;
using status = zarvo::parla::conference_status;

// Declared ahead because of a circle: a fault's function takes the fixture by reference, while the
// fixture's parameter type contains the fault. A reference to an incomplete class is enough for
// the function's signature.
class ConferenceFaults;

// One row of the fault table. The function does the whole scenario, from placing the fault to
// checking its effect, and must leave no conference joined, since the test body joins another one
// afterwards.
struct status_fault {
    // Also the source of the generated test name, so it has to differ from the names of the other
    // faults.
    const char* name;
    /// Injects the reply with `code`, runs what it fails and checks the outcome.
    std::function<void(ConferenceFaults&, unsigned code)> run;
};

// The fault is held by value, so a case stays usable whatever happens to the table it was copied
// from.
struct status_fault_case {
    status_fault fault;
    unsigned code;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// the type. It makes a failure show a parameter as "join 500"; without it the object's raw bytes
// would be printed.
void PrintTo(const status_fault_case& each, std::ostream* out) {
    *out << each.fault.name << " " << each.code;
}

// The base fixture's members are protected, but the scenarios are lambdas in a free function and
// get only a reference to the test. The using-declarations make the members they need public; a
// scenario that needs another one requires another line here.
class ConferenceFaults : public parla_test::ConferenceFaultsFixture,
                         public ::testing::WithParamInterface<status_fault_case> {
public:
    using ConferenceFaultsFixture::audio_only;
    using ConferenceFaultsFixture::calls_of;
    using ConferenceFaultsFixture::close_session;
    using ConferenceFaultsFixture::conference;
    using ConferenceFaultsFixture::conference_options;
    using ConferenceFaultsFixture::current_text;
    using ConferenceFaultsFixture::expect_recovered;
    using ConferenceFaultsFixture::join;
    using ConferenceFaultsFixture::join_or_fail;
    using ConferenceFaultsFixture::kTelemetrySecond;
    using ConferenceFaultsFixture::lines_starting_with;
    using ConferenceFaultsFixture::log_;
    using ConferenceFaultsFixture::open_session;
    using ConferenceFaultsFixture::record_of;
    using ConferenceFaultsFixture::reported;
    using ConferenceFaultsFixture::script_;
    using ConferenceFaultsFixture::statuses_;
    using ConferenceFaultsFixture::within;

    static local_service::reply status_reply(unsigned code) { return {code, {}, "", {}, {}}; }

    // The text is expected in two places: as the message of the exception given to the caller, and
    // as the tail of the library's log lines. For 503 it is "Unexpected http status code: 503".
    static std::string unexpected(unsigned code) {
        return "Unexpected http status code: " + std::to_string(code);
    }

    /// A join that the fault fails: an `http_exception` with the status, announced as error.
    void expect_join_fails(unsigned code) {
        // The caller's result and the announced status are checked separately, because the
        // application learns of the failure in both ways. Only the last status event is compared,
        // so the steps announced before the error are left open.
        const auto joined = within(conference().join(record_of("room-f"), audio_only()));
        ASSERT_FALSE(joined.resolved());
        expect_http_exception(joined.error, code);
        const auto events = statuses_->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), std::make_pair(status::error, std::string("room-f")));
    }

    /// `error` is an `http_exception` with `code` and its status text.
    static void expect_http_exception(const std::exception_ptr& error, unsigned code) {
        // Rethrowing a null exception_ptr is undefined behaviour, so this check has to be fatal
        // and come first.
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const zarvo::parla::http_exception& e) {
            EXPECT_EQ(e.status(), static_cast<int>(code));
            EXPECT_EQ(std::string(e.what()), unexpected(code));
        } catch (...) {
            ADD_FAILURE() << "not an http_exception: " << message_of(error);
        }
    }

    /// Leaves the joined conference; the leave resolves.
    void leave_or_fail() {
        // The failure is non-fatal, so a scenario still makes its later checks when the leave did
        // not resolve.
        const auto left = within(conference().leave());
        EXPECT_TRUE(left.resolved()) << message_of(left.error);
    }

    /// Restarts the session, so that the telemetry configuration cycle runs again.
    void reopen_session() {
        // The replies set in the script outlast the session, so a fault placed before this call
        // meets the requests that the new session sends while it starts.
        close_session();
        open_session();
    }
};

// The table is built on the first call and lives until the program ends, so the returned reference
// remains valid.
const std::vector<status_fault>& status_faults() {
    static const std::vector<status_fault> faults = {
        {"join",
         [](ConferenceFaults& t, unsigned code) {
             // The count of 1 spends the fault on a single reply. The join made afterwards by
             // expect_recovered is then answered normally, without the script being restored.
             t.script_.replace(scripted_call::join, t.status_reply(code), 1);
             t.expect_join_fails(code);
         }},
        {"answer",
         [](ConferenceFaults& t, unsigned code) {
             // Here the join request itself is accepted and the later answer request is refused.
             // The caller must see the same failure as for a refused join.
             t.script_.replace(scripted_call::answer, t.status_reply(code), 1);
             t.expect_join_fails(code);
         }},
        {"send",
         [](ConferenceFaults& t, unsigned code) {
             // The conference is joined before the fault is placed, because a message can be sent
             // only from inside one.
             t.join_or_fail("room-f");
             t.script_.replace(scripted_call::send, t.status_reply(code), 1);
             const auto sent = t.within(t.conference().send("hello"));
             ASSERT_FALSE(sent.resolved());
             t.expect_http_exception(sent.error, code);
             // A failed send must not disturb the conference. The text shown is the status number,
             // so joined is expected as "3".
             EXPECT_EQ(t.current_text(), std::to_string(static_cast<int>(status::joined)));
             // The single fault is used up by now, so this message shows that the same conference
             // can still send.
             const auto next = t.within(t.conference().send("hello again"));
             EXPECT_TRUE(next.resolved()) << message_of(next.error);
             t.leave_or_fail();
         }},
        {"candidates",
         [](ConferenceFaults& t, unsigned code) {
             // Placed before the join because the candidates go out in the course of it. Their
             // refusal does not fail the join: it leads to one error report, and the status stays
             // joined.
             t.script_.replace(scripted_call::candidates, t.status_reply(code), 1);
             t.join_or_fail("room-f");
             // The report is sent independently of the join's result, so it may still be on its
             // way when the join resolves.
             ASSERT_TRUE(t.script_.wait_for(scripted_call::error, 1, 10s));
             EXPECT_EQ(t.reported("IceCandidateError").size(), 1U);
             EXPECT_EQ(t.current_text(), std::to_string(static_cast<int>(status::joined)));
             t.leave_or_fail();
         }},
        {"error report",
         [](ConferenceFaults& t, unsigned code) {
             // The refused candidates make a report; it is refused in turn, and ignored.
             t.script_.replace(scripted_call::candidates, t.status_reply(code), 1);
             t.script_.replace(scripted_call::error, t.status_reply(code), 1);
             t.join_or_fail("room-f");
             ASSERT_TRUE(t.script_.wait_for(scripted_call::error, 1, 10s));
             EXPECT_EQ(t.current_text(), std::to_string(static_cast<int>(status::joined)));
             t.leave_or_fail();
             // Counted after the leave has completed, which gives a repeated report time to
             // arrive. The recorded call is the refused one itself.
             EXPECT_EQ(t.calls_of(scripted_call::error).size(), 1U) << "not sent again";
         }},
        {"leave",
         [](ConferenceFaults& t, unsigned code) {
             t.join_or_fail("room-f");
             t.script_.replace(scripted_call::leave, t.status_reply(code), 1);
             // Drops the events of the join, so that the comparison below sees only those of the
             // leave.
             t.statuses_->clear();
             t.leave_or_fail();
             // A refused leave request still ends the conference locally: all three steps are
             // announced in order, and no error status comes between them. The refusal is visible
             // only in the log line checked next.
             EXPECT_EQ(t.statuses_->events(), (std::vector<std::pair<status, std::string>>{
                                                  {status::leaving, "room-f"},
                                                  {status::left, "room-f"},
                                                  {status::destroyed, "room-f"}}));
             EXPECT_EQ(t.lines_starting_with("Error when leaving the conference: "),
                       std::vector<std::string>{"Error when leaving the conference: " +
                                                t.unexpected(code)});
             // Checked while the library object still exists. The engine must be gone because of
             // the leave, not because the teardown destroys the library later.
             EXPECT_EQ(zarvo::parla::internal::testing::live_objects().engines, 0)
                 << "the media shut down";
         }},
        {"configuration",
         [](ConferenceFaults& t, unsigned code) {
             // The first session's own configuration must not meet the fault.
             ASSERT_TRUE(t.script_.wait_for(scripted_call::telemetry_configuration, 1, 10s));
             // No count is given, so the refusal holds until it is restored at the end. With a
             // single refused reply, a repeated request would succeed and start telemetry again.
             t.script_.replace(scripted_call::telemetry_configuration, t.status_reply(code));
             const std::size_t asked = t.calls_of(scripted_call::telemetry_configuration).size();
             t.reopen_session();
             const std::string line = "Error configuring telemetry: " + t.unexpected(code);
             // The log line marks the point where the library has dealt with the refusal. Counting
             // the batches earlier could include work that belongs to the first session.
             ASSERT_TRUE(t.log_.wait_for(line, 10s));
             const std::size_t batches = t.calls_of(scripted_call::webrtc_statistics).size();
             // Being in a conference is what would normally produce statistics. The pause that
             // follows lasts six shortened seconds of 50 ms, 300 ms in all, so the absence of
             // batches means more than that none was due yet.
             t.join_or_fail("room-f");
             // Many configured seconds: a renewal or a batch would have come.
             std::this_thread::sleep_for(ConferenceFaults::kTelemetrySecond * 6);
             t.leave_or_fail();
             // Exactly one request beyond the earlier number: the one that the reopened session
             // made and that was refused.
             EXPECT_EQ(t.calls_of(scripted_call::telemetry_configuration).size(), asked + 1)
                 << "no renewal";
             EXPECT_EQ(t.calls_of(scripted_call::webrtc_statistics).size(), batches)
                 << "no telemetry without a configuration";
             EXPECT_EQ(t.lines_starting_with("Error configuring telemetry: "),
                       std::vector<std::string>{line});
             // The recovery that follows in the test body should run without the lasting refusal.
             t.script_.restore(scripted_call::telemetry_configuration);
         }},
        {"statistics batch",
         [](ConferenceFaults& t, unsigned code) {
             t.join_or_fail("room-f");
             // Batches may have gone out since the join, so the count is taken as a baseline
             // instead of assuming zero.
             const std::size_t before = t.calls_of(scripted_call::webrtc_statistics).size();
             t.script_.replace(scripted_call::webrtc_statistics, t.status_reply(code), 1);
             // Waits for the refused batch and two later ones. With a baseline of 1 the wait ends
             // at 4 recorded batches: index 1 is taken as the refused one, and the bodies from
             // index 2 on must differ from it.
             ASSERT_TRUE(t.script_.wait_for(scripted_call::webrtc_statistics, before + 3, 10s));
             t.leave_or_fail();
             // A single line shows that one batch was refused and that uploading went on without
             // further errors.
             EXPECT_EQ(t.lines_starting_with("Error sending conference telemetry: "),
                       std::vector<std::string>{"Error sending conference telemetry: " +
                                                t.unexpected(code)});
             const auto batches = t.calls_of(scripted_call::webrtc_statistics);
             const std::string refused = batches[before].request.body;
             for (std::size_t i = before + 1; i < batches.size(); ++i) {
                 EXPECT_NE(batches[i].request.body, refused) << "the refused batch resent";
             }
         }},
        {"state dump",
         [](ConferenceFaults& t, unsigned code) {
             // The conference is created here because join_or_fail takes only an id and offers no
             // way to set velto_voice. The record returned by create is then passed to the join.
             ConferenceFaults::conference_options options;
             options.alias = "hmx-room";
             options.velto_voice = true;
             const auto made = t.within(t.conference().create(options));
             ASSERT_TRUE(made.resolved()) << message_of(made.error);
             const auto joined = t.within(t.conference().join(*made.value, t.audio_only()));
             ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
             // The dump is uploaded during the leave, so the fault can be placed after the join.
             // The leave must still resolve and its own request must still be posted, which the
             // last check confirms.
             t.script_.replace(scripted_call::hmx_dump, t.status_reply(code), 1);
             t.leave_or_fail();
             EXPECT_EQ(
                 t.lines_starting_with("Error uploading HMX state dump: "),
                 std::vector<std::string>{"Error uploading HMX state dump: " + t.unexpected(code)});
             EXPECT_EQ(t.calls_of(scripted_call::hmx_dump).size(), 1U) << "no retry";
             EXPECT_EQ(t.calls_of(scripted_call::leave).size(), 1U) << "the leave still posted";
         }},
        {"device report",
         [](ConferenceFaults& t, unsigned code) {
             // The first session's own report must not meet the fault.
             ASSERT_TRUE(t.script_.wait_for(scripted_call::device_report, 1, 10s));
             // The baseline includes the first session's report, and the final check allows one
             // more. The reopened session's report is thus the refused one, and a retry would push
             // the count to two more.
             const std::size_t sent = t.calls_of(scripted_call::device_report).size();
             t.script_.replace(scripted_call::device_report, t.status_reply(code), 1);
             t.reopen_session();
             const std::string line = "Error sending the device report: " + t.unexpected(code);
             ASSERT_TRUE(t.log_.wait_for(line, 10s));
             EXPECT_EQ(t.lines_starting_with("Error sending the device report: "),
                       std::vector<std::string>{line});
             EXPECT_EQ(t.calls_of(scripted_call::device_report).size(), sent + 1) << "no retry";
         }},
    };
    return faults;
}

std::vector<status_fault_case> status_fault_cases() {
    std::vector<status_fault_case> cases;
    for (const status_fault& fault : status_faults()) {
        // Each fault is combined with both codes, code by code within a fault, so the order is
        // join 500, join 503, answer 500 and so on. Ten faults give twenty cases.
        for (const unsigned code : {500U, 503U}) {
            cases.push_back({fault, code});
        }
    }
    return cases;
}

TEST_P(ConferenceFaults, AServerErrorGivesItsOutcomeAndTheNextConferenceWorks) {
    const status_fault_case& each = GetParam();
    each.fault.run(*this, each.code);
    // A fatal assertion inside a scenario returns only from the function it stands in, not from
    // this test. Without the check the recovery would run against a conference that may still be
    // joined and would add misleading failures.
    if (HasFatalFailure()) {
        return;
    }
    expect_recovered("room-after");
}

std::string case_name(const ::testing::TestParamInfo<status_fault_case>& info) {
    // GoogleTest accepts only letters, digits and underscores in these names, so the spaces in a
    // fault's name must go. The appended code keeps the two cases of a fault apart, since
    // duplicate names are rejected.
    return parla_test::camel_case_name(info.param.fault.name) + std::to_string(info.param.code);
}

INSTANTIATE_TEST_SUITE_P(Replies, ConferenceFaults, ::testing::ValuesIn(status_fault_cases()),
                         case_name);

/// The signalling link of a session that is in a conference, dropped and then refused.
class ConferenceLinkFaults : public parla_test::ConferenceFaultsFixture {
protected:
    // The four waits add up to 2 + 4 + 8 + 16 = 30 units, or 1.5 s at 50 ms. This keeps the outage
    // short, yet leaves time for a REST call to be made within it.
    static constexpr auto kUnit = 50ms;
    static constexpr int kRefusals = 4;  // waits of 2, 4, 8 and 16 units

    void SetUp() override {
        // Must come before the base class sets up, because a unit set later does not apply to a
        // session that is already open. The base fixture's destructor puts the default timing
        // back.
        use_backoff_unit();
        ConferenceFaultsFixture::SetUp();
    }

    // Sessions opened from now on wait in units of `kUnit` between reconnection attempts.
    static void use_backoff_unit() { nuvik::session_timing::set_backoff_unit(kUnit); }

    /// The WebSocket upgrades that reached the service, in order of arrival.
    std::vector<local_service::recorded_request> upgrade_requests() const {
        std::vector<local_service::recorded_request> found;
        for (auto& each : service_.requests()) {
            // A match at position 0 is a prefix test, so targets with a query string after the
            // path are included.
            if (each.target.rfind("/v2/session", 0) == 0) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    /// Drops the link and refuses the next `kRefusals` upgrades; waits until the library has
    /// reported every failure to the application and has run the restoration on its queue.
    void run_outage() {
        // The refusals are armed before the link is dropped. In the other order a quick
        // reconnection could be accepted and there would be no outage.
        service_.refuse_websocket_upgrades(401, kRefusals);
        service_.drop_websockets();
        // Once the first failure has been reported the link is known to be down, so the
        // subscription below really runs during the outage.
        ASSERT_TRUE(failures_->wait_for(1, 5s));
        const auto subscribed =
            within(library_->session().subscribe({zarvo::parla::notification_subscription{"a"}}));
        EXPECT_TRUE(subscribed.resolved())
            << "a REST call during the outage: " << message_of(subscribed.error);
        ASSERT_TRUE(log_.wait_for("(WebSocket) signalling channel restored after errors", 20s))
            << "the link never came back";
        // The restoration's report, if any, has been handed to the REST layer.
        parla_test::run_on(impl().queue(), [] {});
        // Neither fewer nor more: a failed attempt may not be swallowed, and the drop of the link
        // must not add an event of its own.
        EXPECT_EQ(failures_->names().size(), static_cast<std::size_t>(kRefusals))
            << "one event per failed attempt";
    }
};

// A failure that occurs while an earlier report is still unanswered gets no report, so how many
// are sent depends on timing. The test therefore accepts one to four, and relies on their texts to
// show that the restoration added none.
TEST_F(ConferenceLinkFaults, EachFailedAttemptIsReportedWhenNoReportIsOutAndTheRestorationIsNot) {
    join_or_fail("room-l");
    run_outage();
    // The leave's reply comes after the service has chosen the reply of every earlier report.
    const auto left = within(conference().leave());
    EXPECT_TRUE(left.resolved()) << message_of(left.error);
    // A short grace period, so that a stray report arriving late would still be seen by the checks
    // below.
    std::this_thread::sleep_for(200ms);

    const auto reports = reported("WebSocketError");
    ASSERT_GE(reports.size(), 1U);
    EXPECT_LE(reports.size(), static_cast<std::size_t>(kRefusals));
    for (const std::string& description : reports) {
        EXPECT_EQ(description, failures_->names().front()) << "only failures are reported";
    }
    expect_recovered("room-after");
}

// Here the report of the first failure is refused, which changes what happens later: the following
// failures send nothing, and the restoration sends the one further report.
TEST_F(ConferenceLinkFaults, AFailedReportLetsTheRestorationReportItsReason) {
    join_or_fail("room-l");
    // Without a count the refusal covers both reports. It is restored once both have arrived,
    // before the leave and the recovery.
    script_.replace(scripted_call::error, local_service::reply{500, {}, "", {}, {}});
    run_outage();
    // The link is back when run_outage returns, but the second report may still be in transit, so
    // its arrival is awaited before the reports are read.
    ASSERT_TRUE(script_.wait_for(scripted_call::error, 2, 10s));
    script_.restore(scripted_call::error);

    const auto reports = reported("WebSocketError");
    // Fatal, since the checks below read the second entry.
    ASSERT_EQ(reports.size(), 2U) << "the first failure's, then nothing until the restoration";
    EXPECT_EQ(reports[0], failures_->names().front());
    // The restoration's reason is the last failure's text; what tells it apart is that it
    // went out once the link was back.
    const auto errors = calls_of(scripted_call::error);
    // The last upgrade request is the one that was accepted after the four refusals. A report
    // received no earlier than that cannot have been sent for one of the failed attempts.
    EXPECT_GE(errors[1].request.received_at, upgrade_requests().back().received_at);
    const auto left = within(conference().leave());
    EXPECT_TRUE(left.resolved()) << message_of(left.error);
    expect_recovered("room-after");
}

}  // namespace
