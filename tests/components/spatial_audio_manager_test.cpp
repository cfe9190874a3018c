// The spatial audio manager against the local service: when update requests go out, what they
// carry, what each caller hears, values that cannot be sent, and the teardown.
#include <gtest/gtest.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/spatial_audio_manager.hpp"
#include "internal/nuvik/components/spatial_update_delay_hook.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "local_service/messages.hpp"
#include "local_service/server.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace parla_test {
namespace {

using namespace std::chrono_literals;
using local_service::reply;
using zarvo::parla::spatial_audio_batch_update;
using zarvo::parla::spatial_audio_style;
using manager = nuvik::spatial_audio_manager;
using action = spatial_audio_batch_update::action;
using actions = std::vector<action>;
using participant_status = zarvo::parla::participant_status;

const std::string kUser = "U";
const std::string kConference = "C";
const std::string kTarget = "/v1/conferences/C/audio/U/update";
const std::string kOk = "ok";
const std::string kExpired = "Update delay timer expired";
const std::string kPosted = "Starting update delay timer";
const std::string kShuttingDown = "Operation canceled: issuer shutting down";
const std::string kDestroyed = "Operation canceled: Destroyed";
const std::string kForwardRefused =
    "placement: SpatialEnvironment::forward must be a unit vector aligned with the global x,y or "
    "z axis";
const std::string kRemoteRefused =
    "placement: Can not control remote participants' position in shared scene";
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// --- Batches -------------------------------------------------------------------------------

action place(const std::string& id, double x, double y, double z) {
    return spatial_audio_batch_update::position{id, {x, y, z}};
}

action turn(double x, double y, double z) {
    return zarvo::parla::spatial_direction{x, y, z};
}

action scene(zarvo::parla::spatial_scale scale,
             zarvo::parla::spatial_position forward = {0, 0, 1}) {
    return spatial_audio_batch_update::environment{scale, forward, {0, 1, 0}, {1, 0, 0}};
}

const action kBadForward = scene({1, 1, 1}, {0, 0, 0.5});

spatial_audio_batch_update batch_of(const actions& list) {
    spatial_audio_batch_update batch;
    batch.actions = list;
    return batch;
}

// --- Bodies --------------------------------------------------------------------------------

struct polar {
    double distance;
    double azimuth;
    double elevation;
};

struct xyz {
    double x;
    double y;
    double z;
};

/// The individual style's body: every participant's polar position.
boost::json::value positions(const std::vector<std::pair<std::string, polar>>& entries) {
    boost::json::object map;
    for (const auto& [id, p] : entries) {
        map[id] = {{"distance", p.distance}, {"azimuth", p.azimuth}, {"elevation", p.elevation}};
    }
    return {{"spatialPositions", map}};
}

/// The shared style's body: the local position and direction.
boost::json::value self(xyz position, xyz direction = {0, 0, 0}) {
    const auto vector = [](xyz v) {
        return boost::json::object{{"x", v.x}, {"y", v.y}, {"z", v.z}};
    };
    return {{"selfSpatialPosition", vector(position)}, {"selfSpatialDirection", vector(direction)}};
}

/// Equal whatever the order of object members; numbers compare by value, within rounding.
bool same_json(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_number() && b.is_number()) {
        return std::abs(a.to_number<double>() - b.to_number<double>()) <= 1e-9;
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    if (const boost::json::object* left = a.if_object()) {
        const boost::json::object& right = b.get_object();
        if (left->size() != right.size()) {
            return false;
        }
        for (const auto& member : *left) {
            const boost::json::value* other = right.if_contains(member.key());
            if (other == nullptr || !same_json(member.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

testing::AssertionResult bodies_match(const std::vector<boost::json::value>& expected,
                                      const std::vector<std::string>& actual) {
    bool same = expected.size() == actual.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i) {
        same = same_json(expected[i], nuvik::json_parse(actual[i]));
    }
    if (same) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure() << "expected:";
    for (const auto& each : expected) {
        failure << "\n  " << boost::json::serialize(each);
    }
    failure << "\nposted:";
    for (const auto& each : actual) {
        failure << "\n  " << each;
    }
    return failure;
}

// --- Outcomes ------------------------------------------------------------------------------

/// "ok", or the error's kind and text.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const zarvo::parla::spatial_placement_exception& e) {
        return std::string("placement: ") + e.what();
    } catch (const zarvo::parla::restapi_exception& e) {
        return "restapi " + std::to_string(e.status());
    } catch (const zarvo::parla::http_exception& e) {
        return "http " + std::to_string(e.status());
    } catch (const zarvo::parla::json_exception&) {
        return "json";
    } catch (const std::exception& e) {
        return e.what();
    }
}

nuvik::participant_info participant(const std::string& id, participant_status status) {
    nuvik::participant_info record;
    record.participant_id = id;
    record.type = zarvo::parla::participant_type::user;
    record.status = status;
    record.local = id == kUser;
    return record;
}

/// The manager of conference "C" for user "U" over a real REST socket to the local service,
/// whose update route answers with the scripted replies in order (200 beyond them). P1, P2 and
/// P3 are on air, Q has left. Everything of the manager runs on the SDK queue.
class SpatialAudioManagerTest : public ::testing::Test {
protected:
    SpatialAudioManagerTest() : queue_(nuvik::task_queue::create("nuviksdk")) {
        nuvik::spatial_update_delay_hook::set(20ms);
        service_.add_route("POST", kTarget,
                           [this](const local_service::recorded_request&) { return next_reply(); });
        for (const char* id : {"U", "P1", "P2", "P3"}) {
            participants_.emplace(id, participant(id, participant_status::on_air));
        }
        participants_.emplace("Q", participant("Q", participant_status::left));
        run_on(*queue_, [this] {
            socket_ = std::make_unique<nuvik::rest_api_socket>(
                std::make_unique<nuvik::socket_pool>(*queue_, nuvik::url("https://localhost")),
                filter_);
        });
    }

    ~SpatialAudioManagerTest() override {
        if (manager_) {
            auto destroyed = start_destroy();
            await(destroyed);
        }
        auto shut = start_on(*queue_, [this] { return socket_->shutdown(); });
        await(shut);
        run_on(*queue_, [this] { socket_.reset(); });
        queue_.reset();
        nuvik::spatial_update_delay_hook::clear();
    }

    void make_manager(spatial_audio_style style) {
        run_on(*queue_, [&] {
            manager_ = manager::async_destructible_base_do_create(
                style, kUser, kConference, *queue_, *socket_, notifier_, participants_, builder_);
        });
    }

    std::future<outcome<void>> start_destroy() {
        return start_on(*queue_, [this] {
            return nuvik::async_destructible_deleter<manager>::destroy(std::move(manager_));
        });
    }

    /// The replies of the next requests, in order.
    void script(std::vector<reply> replies) {
        const std::lock_guard<std::mutex> lock(script_mutex_);
        for (reply& each : replies) {
            script_.push_back(std::move(each));
        }
    }

    /// Hands `list` to the manager on the SDK queue; its outcome is recorded under the returned
    /// index (see `outcomes`).
    std::size_t call(const actions& list) {
        return run_on(*queue_, [&] { return call_on_queue(list); });
    }

    /// As `call`, on the SDK queue already.
    std::size_t call_on_queue(const actions& list) {
        const std::size_t index = outcomes_.size();
        outcomes_.emplace_back();
        manager_->update(batch_of(list))
            .then([this, index] { outcomes_[index] = kOk; })
            .on_error([this, index](std::exception_ptr&& e) { outcomes_[index] = describe(e); });
        return index;
    }

    /// Each caller's outcome so far, "pending" while it has none.
    std::vector<std::string> outcomes() {
        return run_on(*queue_, [this] {
            std::vector<std::string> all;
            for (const auto& each : outcomes_) {
                all.push_back(each.value_or("pending"));
            }
            return all;
        });
    }

    bool wait_for_outcomes() {
        return wait_until(
            [this] {
                for (const std::string& each : outcomes()) {
                    if (each == "pending") {
                        return false;
                    }
                }
                return true;
            },
            10s);
    }

    std::size_t count(const std::string& line) const { return log_.lines_equal(line).size(); }

    /// Until the pause after the last request posted has run out.
    bool wait_for_pause_end() {
        return wait_until([this] { return count(kExpired) >= count(kPosted); }, 10s);
    }

    std::vector<local_service::recorded_request> updates_received() const {
        std::vector<local_service::recorded_request> found;
        for (auto& each : service_.requests()) {
            if (each.target == kTarget) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    std::vector<std::string> bodies_received() const {
        std::vector<std::string> bodies;
        for (const auto& each : updates_received()) {
            bodies.push_back(each.body);
        }
        return bodies;
    }

    log_capture log_;
    local_service::server service_;
    std::unique_ptr<nuvik::task_queue> queue_;
    nuvik::request_filter filter_;
    std::unique_ptr<nuvik::rest_api_socket> socket_;
    nuvik::internal_notifier notifier_{*queue_};
    nuvik::http root_builder_;
    nuvik::http_conf builder_{root_builder_};
    manager::participant_map participants_;
    nuvik::async_destructible_ptr<manager> manager_;
    std::vector<std::optional<std::string>> outcomes_;  // SDK queue only

private:
    reply next_reply() {
        const std::lock_guard<std::mutex> lock(script_mutex_);
        if (next_ >= script_.size()) {
            return reply{200, {}, "{}", {}};
        }
        return script_[next_++];
    }

    std::mutex script_mutex_;
    std::vector<reply> script_;
    std::size_t next_ = 0;
};

// --- Calls while busy ----------------------------------------------------------------------

enum class first_reply { after_the_pause, before_the_pause };

/// The first call goes out at once and the others arrive while it is in flight; the first reply
/// comes after or before the pause has run out. Then each later call runs alone, once
/// everything before it has settled.
struct timing_case {
    const char* name;
    spatial_audio_style style;
    std::vector<actions> calls;
    first_reply timing;
    std::vector<reply> replies;  // of the requests in order; 200 beyond
    std::vector<actions> later;
    std::vector<boost::json::value> bodies;
    std::vector<std::string> outcomes;  // of `calls`, then of `later`
};

void PrintTo(const timing_case& c, std::ostream* out) {
    *out << c.name;
}

const reply kFailure{500, {}, "oops", {}};
const reply kRefusal = local_service::error_reply(403, 5, "FORBIDDEN", "not allowed");
const spatial_audio_style individual = spatial_audio_style::individual;
const spatial_audio_style shared = spatial_audio_style::shared;

// Polar positions with the initial scene, the local participant at the origin.
const polar kRight{1, -90, 0};      // (1, 0, 0)
const polar kLeft{1, 90, 0};        // (-1, 0, 0)
const polar kAhead2{2, 0, 0};       // (0, 0, 2)
const polar kAbove3{3, 0, 90};      // (0, 3, 0)
const polar kRightTurned{1, 0, 0};  // (1, 0, 0) heard after turning 90 degrees about up
const double kFar = 1e308;          // squared, it overflows

const std::vector<timing_case> timing_cases = {
    // The merged list goes out from the first reply, before the first request's participants
    // are marked reported, so they travel again.
    {"ThreeQuickUpdatesReplyAfterThePause",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}, {place("P3", 0, 3, 0)}},
     first_reply::after_the_pause,
     {},
     {},
     {positions({{"P1", kRight}}), positions({{"P1", kRight}, {"P2", kAhead2}, {"P3", kAbove3}})},
     {kOk, kOk, kOk}},
    {"ThreeQuickUpdatesReplyBeforeThePause",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}, {place("P3", 0, 3, 0)}},
     first_reply::before_the_pause,
     {},
     {},
     {positions({{"P1", kRight}}), positions({{"P2", kAhead2}, {"P3", kAbove3}})},
     {kOk, kOk, kOk}},
    {"TheLastMergedPositionOfAParticipantWins",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}, {place("P2", 0, 3, 0)}},
     first_reply::after_the_pause,
     {},
     {},
     {positions({{"P1", kRight}}), positions({{"P1", kRight}, {"P2", kAbove3}})},
     {kOk, kOk, kOk}},
    {"AFailedMergedRequestFailsItsCallersAndIsSentAgain",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}, {place("P3", 0, 3, 0)}},
     first_reply::after_the_pause,
     {reply{200, {}, "{}", {}}, kFailure},
     {{}},
     {positions({{"P1", kRight}}), positions({{"P1", kRight}, {"P2", kAhead2}, {"P3", kAbove3}}),
      positions({{"P2", kAhead2}, {"P3", kAbove3}})},
     {kOk, "http 500", "http 500", kOk}},
    {"AFailedFirstRequestGoesAgainWithTheMergedOnes",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}},
     first_reply::before_the_pause,
     {kRefusal},
     {},
     {positions({{"P1", kRight}}), positions({{"P1", kRight}, {"P2", kAhead2}})},
     {"restapi 403", kOk}},
    {"TheSharedStylePostsEveryUpdate",
     shared,
     {{place("U", 1, 2, 3)}, {turn(10, 20, 30)}, {}},
     first_reply::after_the_pause,
     {},
     {{}},
     {self({1, 2, 3}), self({1, 2, 3}, {10, 20, 30}), self({1, 2, 3}, {10, 20, 30})},
     {kOk, kOk, kOk, kOk}},
    // An empty batch merged while busy still completes with the next processing of the list.
    {"AnEmptyBatchWhileBusyCompletesWithoutARequest",
     individual,
     {{place("P1", 1, 0, 0)}, {}},
     first_reply::before_the_pause,
     {},
     {},
     {positions({{"P1", kRight}})},
     {kOk, kOk}},
    {"AnEmptyBatchWhileBusyGoesOutFromALateReply",
     individual,
     {{place("P1", 1, 0, 0)}, {}},
     first_reply::after_the_pause,
     {},
     {},
     {positions({{"P1", kRight}}), positions({{"P1", kRight}})},
     {kOk, kOk}},
    {"AnEmptyBatchWhileBusyIsPostedInTheSharedStyle",
     shared,
     {{}, {}},
     first_reply::before_the_pause,
     {},
     {},
     {self({0, 0, 0}), self({0, 0, 0})},
     {kOk, kOk}},
    {"ParticipantsNotOnAirAreLeftOutOfAMergedList",
     individual,
     {{place("P1", 1, 0, 0)}, {place("Q", 1, 0, 0)}},
     first_reply::before_the_pause,
     {},
     {},
     {positions({{"P1", kRight}})},
     {kOk, kOk}},
    {"ARefusedEnvironmentFailsEveryMergedCaller",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}, {kBadForward}},
     first_reply::after_the_pause,
     {},
     {{}},
     {positions({{"P1", kRight}}), positions({{"P2", kAhead2}})},
     {kOk, kForwardRefused, kForwardRefused, kOk}},
    {"ARemotePositionInTheSharedStyleFailsEveryMergedCaller",
     shared,
     {{place("U", 1, 0, 0)}, {place("U", 2, 0, 0)}, {place("P1", 1, 0, 0)}},
     first_reply::after_the_pause,
     {},
     {{}},
     {self({1, 0, 0}), self({2, 0, 0})},
     {kOk, kRemoteRefused, kRemoteRefused, kOk}},
    {"ANonFiniteDirectionFailsEveryMergedCaller",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", 0, 0, 2)}, {turn(kNaN, 0, 0)}},
     first_reply::after_the_pause,
     {},
     {{}},
     {positions({{"P1", kRight}}), positions({{"P2", kAhead2}})},
     {kOk, "placement: Spatial direction must be finite",
      "placement: Spatial direction must be finite", kOk}},
    // The overflowing position fails the merged send without a request and is forgotten; the
    // next call goes out at once with the rest.
    {"AnOverflowingPositionFailsTheMergedSendAndIsDropped",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P2", kFar, kFar, 0)}, {place("P3", 0, 3, 0)}},
     first_reply::after_the_pause,
     {},
     {{}},
     {positions({{"P1", kRight}}), positions({{"P3", kAbove3}})},
     {kOk, "json", "json", kOk}},
    // The older reply arrives after the newer position went out: the participant must stay
    // changed, so the failure of the newer request does not lose it.
    {"ANewerPositionInFlightSurvivesItsFailure",
     individual,
     {{place("P1", 1, 0, 0)}, {place("P1", -1, 0, 0)}},
     first_reply::after_the_pause,
     {reply{200, {}, "{}", {}}, kFailure},
     {{place("P2", 0, 0, 2)}},
     {positions({{"P1", kRight}}), positions({{"P1", kLeft}}),
      positions({{"P1", kLeft}, {"P2", kAhead2}})},
     {kOk, "http 500", kOk}},
    // A turn applied before a refusal in the merged list changes every polar position, though
    // nothing was sent: the older reply must not mark them reported.
    {"ATurnAppliedBeforeARefusalIsStillSent",
     individual,
     {{place("P1", 1, 0, 0)}, {turn(0, 90, 0), kBadForward}},
     first_reply::after_the_pause,
     {},
     {{}},
     {positions({{"P1", kRight}}), positions({{"P1", kRightTurned}})},
     {kOk, kForwardRefused, kOk}},
};

class SpatialTimingTest : public SpatialAudioManagerTest,
                          public ::testing::WithParamInterface<timing_case> {};

TEST_P(SpatialTimingTest, RequestsAndOutcomes) {
    const timing_case& c = GetParam();
    const bool after = c.timing == first_reply::after_the_pause;
    // Long enough that the reply surely comes first when it is not held.
    nuvik::spatial_update_delay_hook::set(after ? 20ms : 1000ms);
    script(c.replies);
    make_manager(c.style);
    std::optional<local_service::reply_hold> hold;
    if (after) {
        hold.emplace(service_.hold_replies("POST", kTarget));
    }

    run_on(*queue_, [&] {
        for (const actions& each : c.calls) {
            call_on_queue(each);
        }
    });
    if (after) {
        ASSERT_TRUE(hold->wait_until_reached(5s));
        ASSERT_TRUE(log_.wait_for(kExpired, 5s));
        EXPECT_EQ(updates_received().size(), 1U) << "nothing goes out while the reply is awaited";
        hold->release();
    } else {
        ASSERT_TRUE(log_.wait_for("Handling response", 5s));
        ASSERT_EQ(count(kExpired), 0U) << "the reply came after the pause";
        EXPECT_EQ(updates_received().size(), 1U) << "the pause is not over";
        const auto so_far = outcomes();
        for (std::size_t i = 1; i < so_far.size(); ++i) {
            EXPECT_EQ(so_far[i], "pending") << i;
        }
    }
    ASSERT_TRUE(wait_for_outcomes());
    ASSERT_TRUE(wait_for_pause_end());
    for (const actions& each : c.later) {
        call(each);
        ASSERT_TRUE(wait_for_outcomes());
        ASSERT_TRUE(wait_for_pause_end());
    }

    EXPECT_TRUE(bodies_match(c.bodies, bodies_received()));
    EXPECT_EQ(outcomes(), c.outcomes);
    const auto received = updates_received();
    if (received.size() >= 2 && received[0].replied_at) {
        // The merged request waits for the first reply, however the pause ended.
        EXPECT_GE(received[1].received_at, *received[0].replied_at);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SpatialTimingTest, ::testing::ValuesIn(timing_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SpatialAudioManagerTest, TheNextRequestGoesOutBeforeTheFinishedOnesCallersHear) {
    make_manager(individual);
    auto hold = service_.hold_replies("POST", kTarget);
    std::size_t posts_seen_by_first = 0;
    run_on(*queue_, [&] {
        manager_->update(batch_of({place("P1", 1, 0, 0)})).then([&] {
            posts_seen_by_first = count(kPosted);
        });
        call_on_queue({place("P2", 0, 0, 2)});
    });
    ASSERT_TRUE(log_.wait_for(kExpired, 5s));
    hold.release();
    ASSERT_TRUE(wait_for_outcomes());
    EXPECT_EQ(run_on(*queue_, [&] { return posts_seen_by_first; }), 2U);
}

// --- What changes are sent -----------------------------------------------------------------

/// One call made alone, once the previous one has settled and the pause has run out.
struct tracking_step {
    actions batch;
    std::optional<boost::json::value> body;  // none: completes at once, nothing posted
    unsigned status = 200;
    const char* now_on_air = nullptr;  // a participant whose status becomes ON_AIR first
};

TEST_F(SpatialAudioManagerTest, OnlyChangedParticipantsOnAirAreSent) {
    const std::vector<tracking_step> steps = {
        {{place("P1", 1, 0, 0), place("P2", 0, 0, 2)},
         positions({{"P1", kRight}, {"P2", kAhead2}})},
        {{place("P1", 0, 0, 1)}, positions({{"P1", {1, 0, 0}}})},
        {{}, std::nullopt},
        // A turn, an environment and a local position each make everyone changed.
        {{turn(0, 90, 0)}, positions({{"P1", {1, 90, 0}}, {"P2", {2, 90, 0}}})},
        {{scene({2, 2, 2})}, positions({{"P1", {0.5, 90, 0}}, {"P2", {1, 90, 0}}})},
        {{place("U", 0, 0, 2)}, positions({{"P1", {0.5, -90, 0}}, {"P2", {0, 0, 0}}})},
        // A participant not on air is forgotten: going on air sends nothing until placed again.
        {{place("Q", 1, 0, 0)}, std::nullopt},
        {{}, std::nullopt, 200, "Q"},
        {{place("Q", 0, 0, 4)}, positions({{"Q", {1, 90, 0}}})},
        // A failed request leaves its participants changed.
        {{place("P1", 0, 0, 2)}, positions({{"P1", {0, 0, 0}}}), 500},
        {{}, positions({{"P1", {0, 0, 0}}})},
    };
    make_manager(individual);
    std::vector<boost::json::value> expected;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const tracking_step& step = steps[i];
        ASSERT_TRUE(wait_for_pause_end());
        if (step.body) {
            expected.push_back(*step.body);
            script({reply{step.status, {}, "{}", {}}});
        }
        const std::size_t posted_before = count(kPosted);
        const std::string at_once = run_on(*queue_, [&] {
            if (step.now_on_air != nullptr) {
                participants_.at(step.now_on_air).status = participant_status::on_air;
            }
            const std::size_t index = call_on_queue(step.batch);
            return outcomes_[index].value_or("pending");
        });
        if (!step.body) {
            EXPECT_EQ(at_once, kOk) << "nothing to send completes at once";
            EXPECT_EQ(count(kPosted), posted_before) << "and leaves the timer alone";
        }
        ASSERT_TRUE(wait_for_outcomes());
        EXPECT_EQ(outcomes().back(), step.status == 200 ? kOk : "http 500");
    }
    EXPECT_TRUE(bodies_match(expected, bodies_received()));
}

// --- Refusals ------------------------------------------------------------------------------

/// A batch applied at once that is refused: nothing is posted, and an empty batch afterwards
/// shows that the actions before the refused one stayed applied.
struct refusal_case {
    const char* name;
    spatial_audio_style style;
    actions batch;
    std::string outcome;
    std::optional<boost::json::value> then_posted;
};

void PrintTo(const refusal_case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<refusal_case> refusal_cases = {
    {"BadAxisAfterAPosition",
     individual,
     {place("P1", 1, 0, 0), kBadForward},
     kForwardRefused,
     positions({{"P1", kRight}})},
    {"ZeroScale",
     individual,
     {scene({1, 0, 1})},
     "placement: Scale.y must be a positive non-zero number",
     std::nullopt},
    {"NaNScale",
     individual,
     {scene({kNaN, 1, 1})},
     "placement: Scale.x must be a positive non-zero number",
     std::nullopt},
    {"InfiniteScale",
     shared,
     {scene({1, 1, kInf})},
     "placement: Scale.z must be a positive non-zero number",
     self({0, 0, 0})},
    {"NaNRemotePosition",
     individual,
     {place("P1", 0, kNaN, 0)},
     "placement: Spatial position must be finite",
     std::nullopt},
    {"InfiniteLocalPosition",
     shared,
     {place("U", -kInf, 0, 0)},
     "placement: Spatial position must be finite",
     self({0, 0, 0})},
    {"InfiniteDirection",
     individual,
     {place("P2", 0, 0, 2), turn(0, kInf, 0)},
     "placement: Spatial direction must be finite",
     positions({{"P2", kAhead2}})},
    {"RemotePositionInTheSharedStyle",
     shared,
     {place("U", 1, 0, 0), place("P1", 1, 0, 0)},
     kRemoteRefused,
     self({1, 0, 0})},
    // Finite values whose transform overflows cannot be written: the send fails with the
    // writer's error, nothing is posted, and the offending position is forgotten.
    {"OverflowingRemotePosition",
     individual,
     {place("P1", kFar, kFar, 0), place("P2", 0, 0, 2)},
     "json",
     positions({{"P2", kAhead2}})},
    {"OverflowingLocalPosition",
     shared,
     {scene({1e-10, 1, 1}), place("U", kFar, 0, 0)},
     "json",
     self({0, 0, 0})},
};

class SpatialRefusalTest : public SpatialAudioManagerTest,
                           public ::testing::WithParamInterface<refusal_case> {};

TEST_P(SpatialRefusalTest, NothingIsPostedAndTheEarlierActionsStay) {
    const refusal_case& c = GetParam();
    make_manager(c.style);
    const std::string at_once = run_on(*queue_, [&] {
        const std::size_t index = call_on_queue(c.batch);
        return outcomes_[index].value_or("pending");
    });
    EXPECT_EQ(at_once, c.outcome);
    EXPECT_EQ(count(kPosted), 0U);

    // Idle again at once: the next call is not merged.
    call({});
    ASSERT_TRUE(wait_for_outcomes());
    EXPECT_EQ(count("Update in progress or delay timer running - batching"), 0U);
    EXPECT_EQ(outcomes().back(), kOk);
    std::vector<boost::json::value> expected;
    if (c.then_posted) {
        expected.push_back(*c.then_posted);
    }
    EXPECT_TRUE(bodies_match(expected, bodies_received()));
}

INSTANTIATE_TEST_SUITE_P(Batches, SpatialRefusalTest, ::testing::ValuesIn(refusal_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Teardown ------------------------------------------------------------------------------

TEST_F(SpatialAudioManagerTest, TeardownLetsTheRequestInFlightEndAndCancelsTheMergedCallers) {
    make_manager(individual);
    auto hold = service_.hold_replies("POST", kTarget);
    call({place("P1", 1, 0, 0)});
    call({place("P2", 0, 0, 2)});
    call({});
    ASSERT_TRUE(hold.wait_until_reached(5s));
    auto destroyed = start_destroy();
    ASSERT_TRUE(log_.wait_for(kExpired, 5s));
    EXPECT_NE(destroyed.wait_for(0s), std::future_status::ready) << "a request is in flight";

    hold.release();
    const auto done = await(destroyed);
    EXPECT_TRUE(done.resolved()) << describe(done.error);
    ASSERT_TRUE(wait_for_outcomes());
    // The reply still runs its steps; the merged list it would send is refused by the guard.
    EXPECT_EQ(outcomes(), (std::vector<std::string>{kOk, kShuttingDown, kShuttingDown}));
    EXPECT_EQ(updates_received().size(), 1U);
}

TEST_F(SpatialAudioManagerTest, TeardownDropsThePauseOnceTheReplyIsIn) {
    nuvik::spatial_update_delay_hook::set(1h);
    make_manager(individual);
    auto hold = service_.hold_replies("POST", kTarget);
    call({place("P1", 1, 0, 0)});
    call({place("P2", 0, 0, 2)});
    ASSERT_TRUE(hold.wait_until_reached(5s));
    auto destroyed = start_destroy();
    hold.release();

    // Done without waiting for the hour: the merged caller goes with the manager.
    const auto done = await(destroyed);
    EXPECT_TRUE(done.resolved()) << describe(done.error);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{kOk, kDestroyed}));
    EXPECT_EQ(count(kExpired), 0U);
    EXPECT_EQ(updates_received().size(), 1U);
}

TEST_F(SpatialAudioManagerTest, TeardownWithNothingInFlightCompletesAtOnce) {
    nuvik::spatial_update_delay_hook::set(1h);
    make_manager(shared);
    call({});
    ASSERT_TRUE(wait_for_outcomes());
    call({turn(0, 0, 1)});  // merged: the pause runs for an hour
    auto destroyed = start_destroy();
    EXPECT_EQ(destroyed.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(await(destroyed).resolved());
    EXPECT_EQ(outcomes(), (std::vector<std::string>{kOk, kDestroyed}));
    EXPECT_EQ(updates_received().size(), 1U);
}

// --- The real pause ------------------------------------------------------------------------

TEST_F(SpatialAudioManagerTest, MergedUpdatesGoOutNoSoonerThanThePauseAfterThePreviousPost) {
    nuvik::spatial_update_delay_hook::clear();
    // A request first, so both updates find the connection open and travel alike.
    auto warmed = start_on(*queue_, [this] {
        return socket_->make_request(nuvik::request("/warm-up", nuvik::request::req_method::GET));
    });
    ASSERT_TRUE(await(warmed).resolved());
    make_manager(individual);
    call({place("P1", 1, 0, 0)});
    call({place("P2", 0, 0, 2)});
    ASSERT_TRUE(wait_for_outcomes());

    const auto received = updates_received();
    ASSERT_EQ(received.size(), 2U);
    // 300 ms pass between the two posts; the slack covers how much longer the first one may
    // have taken to arrive.
    EXPECT_GE(received[1].received_at - received[0].received_at, 250ms);
}

}  // namespace
}  // namespace parla_test
