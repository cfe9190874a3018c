// A whole conference on the local service's conference mode, through the public API, with every
// kind of telemetry on and the library and the media engine at their most detailed log level,
// every line captured. The conference is HMX, so its state dump is uploaded and the remote mute
// refused. Beside the usual road the run carries tokens where they travel: a join with the
// application's conference access token, a pushed invitation's token and its decline, a
// WebSocket dropped and reconnected through an upgrade that carries the user token, a push that
// cannot be read and holds a token, and near the end a refusal of the access token in reply to a
// telemetry upload. No captured line and no exception text the application receives may hold a
// token, or the "a=ice-pwd" value of an offer or answer exchanged, nor any part of a token but a
// JSON Web Token's header. What the service receives carries them by design and is not checked.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "internal/nuvik/components/base64.hpp"
#include "internal/nuvik/components/session_timing.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "local_service/messages.hpp"
#include "local_service/reply_hold.hpp"
#include "local_service/session_routes.hpp"
#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/services/audio.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
using local_service::scripted_call;
using connection_ptr = std::unique_ptr<zarvo::parla::event_handler_connection>;
using status = zarvo::parla::conference_status;

const std::string participant = "scripted-participant";
const std::string alias = "secret-road";
const std::string invited_id = "invited-conference";

/// Text as Base64url without padding, as JSON Web Tokens carry their parts.
std::string base64url(const std::string& text) {
    std::string encoded = nuvik::base64::encode(text);
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '='), encoded.end());
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded;
}

/// A JSON Web Token for `subject`, valid for an hour: the usual header, and a payload and a
/// signature that no other token of the test shares.
std::string token_for(const std::string& subject) {
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const std::string payload = R"({"iss":"parla-tests","sub":")" + subject + R"(","jti":")" +
                                subject + "-7f3c91d2\",\"exp\":" + std::to_string(now + 3600) + "}";
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload) + "." +
           base64url("signed for " + subject + " with the key of the tests #4d2a");
}

/// A secret and the name the failures give it.
struct secret {
    std::string name;
    std::string value;
};

/// The texts a leak of `token` shows: the whole token and each of its dot-separated parts but
/// the first of a JSON Web Token, a public header that many tokens share.
std::vector<std::string> leak_marks(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = token.find('.', start);
        parts.push_back(token.substr(start, dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    std::vector<std::string> marks = {token};
    if (parts.size() == 1) {
        return marks;
    }
    const bool jwt = parts.size() == 3;
    for (std::size_t i = jwt ? 1 : 0; i < parts.size(); ++i) {
        if (!parts[i].empty()) {
            marks.push_back(parts[i]);
        }
    }
    return marks;
}

/// The values of every "a=ice-pwd:" line in `sdp`.
std::vector<std::string> ice_passwords_in(const std::string& sdp) {
    static const std::string kLine = "a=ice-pwd:";
    std::vector<std::string> found;
    for (std::size_t at = sdp.find(kLine); at != std::string::npos; at = sdp.find(kLine, at)) {
        at += kLine.size();
        found.push_back(sdp.substr(at, sdp.find_first_of("\r\n", at) - at));
    }
    return found;
}

/// Every string in a JSON value, depth first.
void strings_in(const boost::json::value& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        out.emplace_back(value.get_string());
    } else if (value.is_array()) {
        for (const auto& each : value.get_array()) {
            strings_in(each, out);
        }
    } else if (value.is_object()) {
        for (const auto& each : value.get_object()) {
            strings_in(each.value(), out);
        }
    }
}

std::string header_of(const local_service::recorded_request& request, const std::string& name) {
    for (const auto& [field, value] : request.headers) {
        if (field == name) {
            return value;
        }
    }
    return {};
}

/// Texts written from the SDK thread and the test's, in order.
class text_log {
public:
    void add(std::string text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(std::move(text));
        changed_.notify_all();
    }

    std::vector<std::string> texts() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

    /// Waits until `times` texts equal `text`; false on timeout.
    bool wait_for(const std::string& text, std::size_t times = 1,
                  std::chrono::milliseconds limit = 10s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::count(texts_.begin(), texts_.end(), text)) >=
                   times;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class Secrets : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kTelemetrySecond{50};
    static constexpr std::chrono::milliseconds kBackoffUnit{20};

    void SetUp() override {
        engine::reset();
        nuvik::telemetry_timing::set_second(kTelemetrySecond);
        nuvik::session_timing::set_backoff_unit(kBackoffUnit);
        zarvo::parla::sdk::log_settings logging;
        logging.sdk_log_level = zarvo::parla::log_level::verbose;
        logging.media_log_level = zarvo::parla::log_level::verbose;
        zarvo::parla::sdk::set_log_settings(logging);
        // The service hands out a user token shaped as the real one is.
        service_.add_route("POST", "/v2/users/identify",
                           local_service::json_reply(
                               boost::json::object{{"jwt_user_token", user_token_},
                                                   {"user_id", "secret-user"},
                                                   {"wsUri", local_service::session_ws_uri}}));
        library_ = zarvo::parla::sdk::create(access_token_, ignoring_refreshes());
        watch_errors<zarvo::parla::signaling_channel_exception>(*library_);
        watch_errors<zarvo::parla::invalid_token_exception>(*library_);
        watch_errors<zarvo::parla::hmx_error_exception>(library_->conference());
        watch_errors<zarvo::parla::peer_connection_failed_exception>(library_->conference());
        zarvo::parla::services::conference& conference = library_->conference();
        watch<zarvo::parla::conference_status_updated>(conference, [](const auto& e) {
            return "status " + std::to_string(static_cast<int>(e.status)) + " " + e.conference_id;
        });
        watch<zarvo::parla::conference_message_received>(
            conference, [](const auto& e) { return "message " + e.user_id + " " + e.message; });
        watch<zarvo::parla::conference_invitation_received>(
            conference, [](const auto& e) { return "invitation " + e.conference_id; });
        watch<zarvo::parla::invalid_token_exception>(*library_, [errors = errors_](const auto& e) {
            // What the application may show of a refusal besides its text.
            errors->add(e.reason());
            errors->add(e.description());
            return std::string("token refused");
        });
    }

    void TearDown() override {
        connections_.clear();
        if (library_) {
            destroy_within(std::move(library_), 15s);
        }
        engine::reset();
        nuvik::telemetry_timing::restore_defaults();
        nuvik::session_timing::restore_defaults();
    }

    /// The offers' ICE passwords are this, "-" and their number.
    static constexpr const char* kOfferIcePassword = "svcQ7mZr2Tx9LwN4pK8dVb";

    local_service::conference_script_options script_options() const {
        local_service::conference_script_options options;
        options.invitation.conf_token = invitation_token_;
        options.offer_ice_password = kOfferIcePassword;
        local_service::telemetry_settings everything;
        everything.log_level = "debug";  // the state dumps with the engine's debug logs
        options.telemetry_configurations = {
            local_service::json_reply(local_service::telemetry_configuration(everything))};
        return options;
    }

    /// How `result` ended; an error's text joins those the application received.
    template <class T>
    outcome<T> settled(zarvo::parla::service_result<T>&& result) {
        auto ended = settle_public(std::move(result), 15s);
        EXPECT_TRUE(ended.resolved() || ended.error) << "still pending";
        if (ended.error) {
            errors_->add(message_of(ended.error));
        }
        return ended;
    }

    template <class T>
    outcome<T> done(zarvo::parla::service_result<T>&& result) {
        auto ended = settled(std::move(result));
        EXPECT_TRUE(ended.resolved()) << message_of(ended.error);
        return ended;
    }

    /// The calls of `call` that reached the service.
    std::vector<local_service::scripted_request> calls_of(scripted_call call) const {
        std::vector<local_service::scripted_request> found;
        for (auto& each : script_.calls()) {
            if (each.call == call) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    /// The captured lines that start with `prefix` and hold `part`.
    std::size_t lines_with(const std::string& prefix, const std::string& part = {}) const {
        std::size_t found = 0;
        for (const auto& line : log_.lines()) {
            if (line.text.rfind(prefix, 0) == 0 && line.text.find(part) != std::string::npos) {
                ++found;
            }
        }
        return found;
    }

    log_capture log_;  // made before, destroyed after the library object
    const std::string access_token_ = token_for("application-user");
    const std::string user_token_ = token_for("session-user");
    const std::string conference_token_ = token_for("protected-conference");
    const std::string invitation_token_ = token_for("invited-conference");
    const std::string unreadable_push_token_ = token_for("unreadable-invitation");
    local_service::server service_;
    local_service::conference_script script_{service_, script_options()};
    /// The texts of the exceptions the application received, by event or by a result.
    const std::shared_ptr<text_log> errors_ = std::make_shared<text_log>();
    /// What the application's handlers saw, one line each.
    const std::shared_ptr<text_log> events_ = std::make_shared<text_log>();
    std::unique_ptr<zarvo::parla::sdk> library_;

private:
    template <class E, class Service, class Describe>
    void watch(Service& service, Describe describe) {
        auto added = settle_public(service.add_event_handler(zarvo::parla::event_handler<E>(
            [events = events_, describe](const E& event) { events->add(describe(event)); })));
        ASSERT_TRUE(added.resolved()) << message_of(added.error);
        connections_.push_back(std::move(*added.value));
    }

    template <class E, class Service>
    void watch_errors(Service& service) {
        auto added = settle_public(service.add_event_handler(zarvo::parla::event_handler<E>(
            [errors = errors_](const E& event) { errors->add(event.what()); })));
        ASSERT_TRUE(added.resolved()) << message_of(added.error);
        connections_.push_back(std::move(*added.value));
    }

    std::vector<connection_ptr> connections_;
};

TEST_F(Secrets, NoLineAndNoExceptionTextHoldsATokenOrAnIcePassword) {
    auto status_line = [](status s, const std::string& id) {
        return "status " + std::to_string(static_cast<int>(s)) + " " + id;
    };
    zarvo::parla::services::conference& conference = library_->conference();
    zarvo::parla::services::session& session = library_->session();
    const std::string upgrade = "/v2/session?Token=" + user_token_;

    // Open, with every kind of telemetry configured.
    ASSERT_TRUE(done(session.open({"Secret Keeper", "secret-keeper", "", {}})).resolved());
    ASSERT_TRUE(service_.wait_for_websockets([](const auto& all) { return !all.empty(); }, 5s));
    EXPECT_EQ(service_.websockets().front().target, upgrade);
    ASSERT_TRUE(log_.wait_for_starting_with({"Configured telemetry: "}, 1, 10s));
    EXPECT_EQ(lines_with("Configured telemetry: device=1, hmx=1 (send_logs=1, debug=1), webrtc=1"),
              1U);
    const auto core = engine::core_state();
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(core->level, zarvo::parla::log_level::verbose) << "the media engine's level";

    // Subscribe, create an HMX conference, and join it with the application's token.
    done(session.subscribe(
        {{alias, zarvo::parla::notification_subscription_type::conference_created},
         {alias, zarvo::parla::notification_subscription_type::participant_joined}}));
    zarvo::parla::services::conference::conference_options options;
    options.alias = alias;
    options.velto_voice = true;
    const auto created = done(conference.create(options));
    ASSERT_TRUE(created.resolved());
    const std::string id = created.value->id;
    zarvo::parla::services::conference::join_options join;
    join.connection.spatial_audio = true;
    join.connection.conference_access_token = conference_token_;
    join.constraints.audio = true;
    ASSERT_TRUE(done(conference.join(*created.value, join)).resolved());
    ASSERT_TRUE(events_->wait_for(status_line(status::joined, id)));
    ASSERT_TRUE(events_->wait_for("invitation " + invited_id)) << "the pushed invitation";
    EXPECT_TRUE(script_.wait_for(scripted_call::candidates, 1, 10s));

    // The calls of the road; the remote mute is refused in an HMX conference.
    done(conference.mute(true));
    done(conference.mute_output(true));
    EXPECT_FALSE(settled(conference.remote_mute(true, participant)).resolved());
    done(library_->audio().local().stop());
    done(library_->audio().local().start());
    done(conference.set_spatial_environment({1, 2, 3}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
    done(conference.set_spatial_direction({0, 90, 0}));
    done(conference.set_spatial_position(participant, {4, 5, 6}));
    engine::script_next(engine::engine_call::get_audio_levels,
                        std::vector<zarvo::parla::audio_level>{{participant, 0.5F}});
    done(conference.get_all_audio_levels());
    done(conference.get_audio_level(participant));
    done(conference.send("Hello from the road"));
    const std::string received = "message " + participant + " Hello from the scripted participant";
    ASSERT_TRUE(events_->wait_for(received));

    // The invitation declined with its own token.
    done(conference.decline_invitation(invited_id));

    // The link dropped; the first upgrade after it is refused, the next one restores it.
    service_.refuse_websocket_upgrades(401, 1);
    service_.drop_websockets();
    ASSERT_TRUE(log_.wait_for("Websocket was successfully recreated", 10s));
    EXPECT_GE(lines_with("Websocket Error! "), 1U);

    // A push that cannot be read, holding a conference access token.
    const std::string unreadable =
        R"({"type":"InvitationReceivedEvent","conferenceId":"c9","confAlias":"a","userId":"u",)"
        R"("externalId":"e","inviter":"u2","confToken":")" +
        unreadable_push_token_ +
        R"(","conferenceInfo":{"conferenceId":"c9","conference":{"conferenceAlias":"a"},)"
        R"("ownerProfile":{},"conferenceType":"x"}})";
    ASSERT_GE(service_.push_websocket_message(unreadable), 1U);
    ASSERT_TRUE(log_.wait_for_starting_with({"Websocket message deserialization error: "}, 1, 10s));
    // Pushes still reach the application on the new link.
    done(conference.send("Hello again"));
    EXPECT_TRUE(events_->wait_for(received, 2));

    // Leave: the state dump goes up before it; the telemetry that follows is refused with the
    // access token.
    local_service::reply_hold leaving =
        service_.hold_replies("POST", "/v1/conferences/" + id + "/leave");
    auto left = conference.leave();
    ASSERT_TRUE(leaving.wait_until_reached(10s));
    script_.replace(scripted_call::webrtc_statistics, local_service::invalid_token_reply());
    leaving.release();
    done(std::move(left));
    EXPECT_TRUE(events_->wait_for("token refused")) << "the refusal reached the application";
    done(session.close());
    destroy_within(std::move(library_), 15s);
    EXPECT_TRUE(wait_until(
        [] {
            const engine::live_counts alive = engine::live_objects();
            return alive.cores == 0 && alive.engines == 0 && alive.state_dumps == 0 &&
                   alive.threads == 0;
        },
        5000ms));

    // The tokens went where they belong.
    const auto joins = calls_of(scripted_call::join);
    ASSERT_EQ(joins.size(), 1U);
    EXPECT_EQ(header_of(joins.front().request, "X-conf-access-token"), conference_token_);
    EXPECT_EQ(header_of(joins.front().request, "X-Token"), user_token_);
    const auto declines = calls_of(scripted_call::decline);
    ASSERT_EQ(declines.size(), 1U);
    EXPECT_EQ(header_of(declines.front().request, "X-conf-access-token"), invitation_token_);
    std::size_t upgrades = 0;
    for (const auto& each : service_.requests()) {
        if (each.target.rfind("/v2/session", 0) == 0) {
            EXPECT_EQ(each.target, upgrade);
            ++upgrades;
        }
    }
    EXPECT_GE(upgrades, 3U) << "the first link's, the refused one and the restoring one";
    EXPECT_GE(calls_of(scripted_call::hmx_dump).size(), 1U) << "the state dump went up";
    const auto refused = calls_of(scripted_call::webrtc_statistics);
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(refused.back().replaced) << "a statistics upload was refused";

    // The secrets: every token, and the ICE password of every offer and answer.
    std::vector<secret> secrets = {
        {"access token", access_token_},
        {"user token", user_token_},
        {"application's conference access token", conference_token_},
        {"invitation's conference access token", invitation_token_},
        {"unreadable push's conference access token", unreadable_push_token_},
    };
    std::size_t offers = 0;
    for (const auto& each : script_.calls()) {
        const bool offered =
            each.call == scripted_call::join ||
            ((each.call == scripted_call::media_start || each.call == scripted_call::media_stop) &&
             each.user_id != participant);
        offers += offered && !each.replaced ? 1 : 0;
    }
    EXPECT_GE(offers, 3U) << "the join's offer and the two of the local audio";
    for (std::size_t n = 1; n <= offers; ++n) {
        const std::string value = kOfferIcePassword + ("-" + std::to_string(n));
        secrets.push_back({"offer " + std::to_string(n) + "'s ICE password", value});
    }
    // An answer gives one password in each of its sections.
    std::size_t answers = 0;
    std::set<std::string> answered;
    for (const auto& each : calls_of(scripted_call::answer)) {
        std::vector<std::string> texts;
        strings_in(boost::json::parse(each.request.body), texts);
        std::set<std::string> passwords;
        for (const std::string& text : texts) {
            for (const std::string& password : ice_passwords_in(text)) {
                EXPECT_GE(password.size(), 22U) << "ICE asks for at least 128 bits";
                passwords.insert(password);
            }
        }
        answers += passwords.empty() ? 0 : 1;
        answered.insert(passwords.begin(), passwords.end());
    }
    EXPECT_GE(answers, 3U) << "an answer to each offer";
    for (const std::string& password : answered) {
        secrets.push_back({"ICE password of an answer", password});
    }

    // The capture saw the run around them at the most detailed level: the calls that carried
    // the secrets, the link's loss, the unreadable push and the refusal.
    const std::string conf = "https://localhost/v1/conferences/" + id;
    EXPECT_GE(lines_with("Making HTTP request: " + conf + "/join"), 1U);
    EXPECT_GE(lines_with("Making HTTP request: " + conf + "/answer/secret-user"), 3U);
    EXPECT_GE(lines_with("Making HTTP request: https://localhost/v1/conferences/" + invited_id +
                         "/decline"),
              1U);
    EXPECT_GE(lines_with("HTTP request ", " succeeded with status: 200"), 10U);
    EXPECT_GE(lines_with("Making HTTP request: https://localhost/v1/telemetry/metrics/hmx/"), 1U);
    EXPECT_EQ(lines_with("Websocket message deserialization error: ", "inviter"), 1U);
    EXPECT_GE(lines_with("Error sending conference telemetry: "), 1U);
    const std::vector<std::string> exceptions = errors_->texts();
    EXPECT_GE(exceptions.size(), 3U) << "the remote mute, the refused upgrade, the refusal";

    for (const secret& each : secrets) {
        for (const std::string& mark : leak_marks(each.value)) {
            for (const auto& line : log_.lines()) {
                EXPECT_EQ(line.text.find(mark), std::string::npos)
                    << "the " << each.name << " in the line: " << line.text;
            }
            for (const std::string& text : exceptions) {
                EXPECT_EQ(text.find(mark), std::string::npos)
                    << "the " << each.name << " in the exception text: " << text;
            }
        }
    }
}

}  // namespace
