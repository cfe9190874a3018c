// The failures that make the library leave the current conference on its own: a failed peer
// connection, an HMX error and an expired access token. The application's handlers of the
// failure see "leaving" announced already; the leave announces the rest.
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "support/test_names.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_events.hpp"
#include "zarvo/parla/session_events.hpp"

namespace {

using namespace parla_test;
using status = zarvo::parla::conference_status;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;
using Lines = std::vector<std::string>;

enum class trigger { peer_connection_failed, hmx_error, token_expired };

const char* name_of(trigger t) {
    switch (t) {
        case trigger::peer_connection_failed:
            return "peer_connection_failed_exception";
        case trigger::hmx_error:
            return "hmx_error_exception";
        case trigger::token_expired:
            return "token_expired_event";
    }
    return "";
}

/// One shared log of what the service received (its "/error" and "/leave" requests), what the
/// application's status handler saw and what its handlers of the three failures saw.
class ForcedLeave : public ConferenceServiceFixture {
protected:
    void SetUp() override {
        ConferenceServiceFixture::SetUp();
        script_.replace(scripted_call::error,
                        [log = log_of_all_](const local_service::scripted_request& call) {
                            log->add("/error " + field_of(call.request.body, "errorType"));
                            return local_service::reply{};
                        });
        script_.replace(scripted_call::leave,
                        [log = log_of_all_](const local_service::scripted_request& call) {
                            log->add("/leave " + field_of(call.request.body, "reason"));
                            return local_service::reply{};
                        });
        connections_.push_back(add_status_handler(
            [log = log_of_all_](const zarvo::parla::conference_status_updated& e) {
                log->add(parla_test::conference_status_name(e.status));
            }));
        add_failure_handler<zarvo::parla::peer_connection_failed_exception>(
            conference(), trigger::peer_connection_failed);
        add_failure_handler<zarvo::parla::hmx_error_exception>(conference(), trigger::hmx_error);
        add_failure_handler<zarvo::parla::token_expired_event>(library_->session(),
                                                               trigger::token_expired);
    }

    /// Brings the failure about as it happens: the engine reports a failed peer connection or
    /// an HMX error, or the access token expires (a refresh answered with an expired token).
    void bring_about(trigger t) {
        switch (t) {
            case trigger::peer_connection_failed:
                ASSERT_TRUE(
                    engine::fire(only_engine(),
                                 zarvo::parla::internal::session_error{
                                     "pc", "lost", zarvo::parla::internal::session_error::failed}));
                break;
            case trigger::hmx_error:
                ASSERT_TRUE(engine::fire(only_engine(),
                                         zarvo::parla::internal::hmx_error{"pc", "codec broke"}));
                break;
            case trigger::token_expired: {
                const std::string expired = token_expiring_in(-60);
                secrets_.push_back(expired);
                run_on(impl().queue(),
                       [this] { impl().session_factory()->refresh_access_token(); });
                std::unique_ptr<zarvo::parla::refresh_token> request = refreshes_.take();
                ASSERT_NE(request, nullptr);
                (*request)(std::string(expired));
                break;
            }
        }
        ASSERT_TRUE(log_of_all_->wait_for(std::string("application ") + name_of(t)));
    }

    /// Waits until the leave has announced `destroyed`, then for the engine instance to go.
    void wait_for_the_end() {
        ASSERT_TRUE(log_of_all_->wait_for("destroyed"));
        ASSERT_TRUE(wait_until([] { return engine::live_engines().empty(); }));
    }

    /// `lines` without the service's "/leave" lines: the leave request may reach the service
    /// before or after the application's handler of the failure runs.
    static Lines without_leave_requests(Lines lines) {
        lines.erase(
            std::remove_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("/leave", 0) == 0; }),
            lines.end());
        return lines;
    }

    static std::uint64_t only_engine() {
        const std::vector<std::uint64_t> engines = engine::live_engines();
        EXPECT_EQ(engines.size(), 1U);
        return engines.empty() ? 0 : engines.front();
    }

    const std::shared_ptr<shared_log> log_of_all_ = std::make_shared<shared_log>();

private:
    static std::string field_of(const std::string& body, const char* key) {
        const boost::json::object read = boost::json::parse(body).as_object();
        const boost::json::value* found = read.if_contains(key);
        return found != nullptr && found->is_string() ? std::string(found->as_string()) : "-";
    }

    template <class E, class Service>
    void add_failure_handler(Service& service, trigger t) {
        add_handler<E>(service, [log = log_of_all_, t](const E&) {
            log->add(std::string("application ") + name_of(t));
        });
    }
};

struct joined_case {
    trigger cause;
    Lines sequence;  // from the failure on, the "/leave" line left out
    std::string leave;
};

// In a joined conference: the failure's report (for the engine's failures), then "leaving"
// before the application's handler of the failure, then the leave with the failure's reason,
// "left" and "destroyed"; the conference is gone afterwards.
TEST_F(ForcedLeave, AJoinedConferenceLeavesWithTheFailuresReason) {
    const std::vector<joined_case> cases = {
        {trigger::peer_connection_failed,
         {"/error PeerConnectionFailedError", "leaving",
          "application peer_connection_failed_exception", "left", "destroyed"},
         "/leave peerConnectionCreationFailed"},
        {trigger::hmx_error,
         {"/error HmxError", "leaving", "application hmx_error_exception", "left", "destroyed"},
         "/leave hmxError"},
        {trigger::token_expired,
         {"leaving", "application token_expired_event", "left", "destroyed"},
         "/leave hangUp"},
    };
    for (const joined_case& each : cases) {
        SCOPED_TRACE(name_of(each.cause));
        const auto joined = join("room-x");
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
        log_of_all_->take();
        bring_about(each.cause);
        wait_for_the_end();
        const Lines seen = log_of_all_->take();
        EXPECT_EQ(without_leave_requests(seen), each.sequence);
        // The leave is sent once "leaving" is announced and answered before "left".
        const auto leaving = std::find(seen.begin(), seen.end(), "leaving");
        const auto request = std::find(seen.begin(), seen.end(), each.leave);
        const auto left = std::find(seen.begin(), seen.end(), "left");
        EXPECT_LT(leaving, request);
        EXPECT_LT(request, left);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), each.leave), 1);
        EXPECT_EQ(current_text(), "Conference does not exist!");
        EXPECT_TRUE(held_ids().empty());
    }
}

// Each failure again while the join is held at the engine's initialisation: "leaving" at once,
// before the application's handler of the failure; the join then fails as a leave asked for,
// no error is announced, and the leave ends the conference. The only leave sent is the stopped
// join's own, with "peerConnectionCreationFailed", whatever the failure; after an expiry none
// reaches the service, since the expired token is refused by then, and the refusal is logged.
TEST_F(ForcedLeave, AJoiningConferenceLeavesOnceTheJoinHasStopped) {
    struct row {
        trigger cause;
        Lines service;  // the "/error" and "/leave" lines
    };
    // The expiry last: the expired token stays refused.
    const std::vector<row> rows = {
        {trigger::peer_connection_failed,
         {"/error PeerConnectionFailedError", "/leave peerConnectionCreationFailed"}},
        {trigger::hmx_error, {"/error HmxError", "/leave peerConnectionCreationFailed"}},
        {trigger::token_expired, {}},
    };
    for (const row& each : rows) {
        SCOPED_TRACE(name_of(each.cause));
        engine::call_hold init = engine::hold_next(engine_call::init);
        auto joining = conference().join(record_of("room-x"), audio_only());
        ASSERT_TRUE(init.wait_until_reached(5s));
        log_of_all_->take();
        statuses_->clear();
        bring_about(each.cause);
        const Lines before_release = log_of_all_->lines();
        const auto leaving = std::find(before_release.begin(), before_release.end(), "leaving");
        ASSERT_NE(leaving, before_release.end());
        EXPECT_EQ(*std::next(leaving), std::string("application ") + name_of(each.cause));
        init.release();

        const auto joined = settle_public(std::move(joining));
        ASSERT_FALSE(joined.resolved());
        EXPECT_NE(message_of(joined.error).find("Leaving conference on request"), std::string::npos)
            << message_of(joined.error);
        wait_for_the_end();
        EXPECT_EQ(statuses_->events(), (event_list{{status::leaving, "room-x"},
                                                   {status::left, "room-x"},
                                                   {status::destroyed, "room-x"}}));
        Lines service;
        for (const std::string& line : log_of_all_->take()) {
            if (line.rfind('/', 0) == 0) {
                service.push_back(line);
            }
        }
        EXPECT_EQ(service, each.service);
        EXPECT_EQ(current_text(), "Conference does not exist!");
        EXPECT_TRUE(held_ids().empty());
    }
    EXPECT_GE(log_.count_starting_with("Error when leaving the conference: "), 1U);
}

// Without a current conference, or with one the library does not hold (white-box: the current
// record set and the failures fired directly), only the application's handlers run.
TEST_F(ForcedLeave, WithoutACurrentConferenceOnlyTheApplicationHears) {
    const auto fire_all = [this] {
        run_on(impl().queue(), [this] {
            nuvik::internal_notifier& events = *impl().internal_notifier();
            events.fire(zarvo::parla::peer_connection_failed_exception("lost"));
            events.fire(zarvo::parla::hmx_error_exception("codec broke"));
            events.fire(zarvo::parla::token_expired_event{});
        });
    };
    const Lines applications{"application peer_connection_failed_exception",
                             "application hmx_error_exception", "application token_expired_event"};
    fire_all();
    EXPECT_EQ(log_of_all_->take(), applications);
    access::set_current_conference(impl(), "not-held", status::joined);
    fire_all();
    EXPECT_EQ(log_of_all_->take(), applications);
    EXPECT_TRUE(statuses_->events().empty());
    access::clear_current_conference(impl());
    EXPECT_TRUE(calls_of(scripted_call::leave).empty());
}

}  // namespace
