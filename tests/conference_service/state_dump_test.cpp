// The engine's state dump that leaving an HMX conference uploads, through the public API on the
// local service's conference mode: what goes up and when, when nothing does (the telemetry says
// no, before the leave or while the dump is being made, or the engine gives no dump), a refused
// upload, and the whole list of requests a session with a joined conference makes.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "local_service/messages.hpp"
#include "local_service/reply_hold.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;
using local_service::scripted_call;

constexpr const char* kConfigured = "Configured telemetry: ";
constexpr const char* kConfiguration = "/v1/telemetry/metrics/configuration";
constexpr const char* kDumpCreated = "Created HMX state dump of size: ";
constexpr const char* kDumpSent = "HMX state dump sent";
constexpr const char* kUploadFailed = "Error uploading HMX state dump: ";

/// The values of the fields named `name`, in order.
std::vector<std::string> fields(const local_service::recorded_request& r, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [field, value] : r.headers) {
        if (field == name) {
            values.push_back(value);
        }
    }
    return values;
}

/// Where the first field named `name` is; the number of fields when there is none.
std::size_t position(const local_service::recorded_request& r, const std::string& name) {
    std::size_t at = 0;
    while (at < r.headers.size() && r.headers[at].first != name) {
        ++at;
    }
    return at;
}

/// A configuration with only the dumps (`hmx`) possibly on, so that no sampling or device
/// report adds requests of its own.
local_service::reply configuration(bool hmx, std::int64_t ttl = 0) {
    local_service::telemetry_settings settings;
    settings.device = false;
    settings.webrtc = false;
    settings.hmx = hmx;
    settings.ttl = ttl;
    return local_service::json_reply(local_service::telemetry_configuration(settings));
}

/// Every join answered as an HMX conference, the telemetry configured by `replies` in turn.
local_service::conference_script_options hmx_conferences(
    std::vector<local_service::reply> replies) {
    local_service::conference_script_options options;
    options.velto_voice = true;
    options.telemetry_configurations = std::move(replies);
    return options;
}

class StateDumpFixture : public ConferenceServiceFixture {
protected:
    using ConferenceServiceFixture::ConferenceServiceFixture;

    void SetUp() override {
        ConferenceServiceFixture::SetUp();
        // The session's first configuration is applied before any test joins.
        ASSERT_TRUE(log_.wait_for_starting_with({kConfigured}, 1, 10s));
    }

    void join_and_leave(const std::string& id) {
        ASSERT_TRUE(join(id).resolved());
        const auto left = leave();
        ASSERT_TRUE(left.resolved()) << message_of(left.error);
    }

    std::vector<local_service::scripted_request> dumps_for(const std::string& id) const {
        std::vector<local_service::scripted_request> found;
        for (auto& each : calls_of(scripted_call::hmx_dump)) {
            if (each.conference_id == id) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    static std::size_t dumps_made() { return engine::calls(engine_call::create_state_dump).size(); }

    /// Where in the service's request list the first request whose target starts with `prefix`
    /// is; the list's size when none does.
    std::size_t position_of(const std::string& prefix) const {
        const auto requests = service_.requests();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].target.rfind(prefix, 0) == 0) {
                return i;
            }
        }
        return requests.size();
    }
};

/// Dumps on, fetched once.
class StateDump : public StateDumpFixture {
protected:
    StateDump() : StateDumpFixture(hmx_conferences({configuration(true)})) {}
};

TEST_F(StateDump, TheLeaveUploadsTheEnginesExactBytesBeforeItsOwnRequest) {
    const std::vector<std::uint8_t> bytes = {'P', 'K', 3, 4, 0, 0, 255, 0, '\n'};
    engine::script_next(engine_call::create_state_dump, engine::scripted_state_dump{bytes});
    join_and_leave("hmx-room");

    EXPECT_EQ(dumps_made(), 1U);
    const auto uploads = dumps_for("hmx-room");
    ASSERT_EQ(uploads.size(), 1U);
    const local_service::scripted_request& upload = uploads.front();
    EXPECT_EQ(upload.request.method, "PUT");
    EXPECT_EQ(upload.request.body, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(fields(upload.request, "Content-Type"), std::vector<std::string>{"application/zip"});
    // The path names the conference, then the user who joined it.
    const auto answers = calls_of(scripted_call::answer);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(upload.user_id, answers.front().user_id);
    EXPECT_EQ(upload.request.target.rfind("/v1/telemetry/metrics/hmx/conferences/hmx-room/users/" +
                                              upload.user_id + "/timestamp/",
                                          0),
              0U)
        << upload.request.target;
    EXPECT_FALSE(upload.timestamp.empty());
    // Uploaded before the service hears of the leave.
    EXPECT_LT(position_of("/v1/telemetry/metrics/hmx/conferences/hmx-room/"),
              position_of("/v1/conferences/hmx-room/leave"));
    EXPECT_EQ(calls_of(scripted_call::leave).size(), 1U);
    EXPECT_EQ(log_.lines_equal(kDumpCreated + std::to_string(bytes.size())).size(), 1U);
    EXPECT_EQ(log_.lines_equal(kDumpSent).size(), 1U);
    EXPECT_EQ(engine::live_objects().state_dumps, 0);
}

TEST_F(StateDump, NoDumpOrAnEmptyOneUploadsNothing) {
    const struct {
        const char* room;
        engine::scripted_state_dump dump;
    } cases[] = {
        {"no-dump", engine::scripted_state_dump{std::nullopt}},
        {"empty-dump", engine::scripted_state_dump{std::vector<std::uint8_t>{}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.room);
        const std::size_t made = dumps_made();
        engine::script_next(engine_call::create_state_dump, each.dump);
        join_and_leave(each.room);
        EXPECT_EQ(dumps_made(), made + 1);
        EXPECT_TRUE(dumps_for(each.room).empty());
        EXPECT_EQ(calls_of(scripted_call::leave).back().conference_id, each.room);
    }
    EXPECT_EQ(log_.count_starting_with(kDumpCreated), 0U);
    EXPECT_FALSE(log_.contains(kDumpSent));
    EXPECT_EQ(engine::live_objects().state_dumps, 0);
}

// The session blocks the refused pair at once, so the leave's own request is refused by the
// library before it is sent; the leave still ends and the conference is gone.
TEST_F(StateDump, ARefusedUploadIsWarnedOfAndTheLeaveGoesOnToItsEnd) {
    script_.replace(scripted_call::hmx_dump,
                    local_service::json_reply(
                        boost::json::parse(R"({"error":"Unauthorized","error_code":89,)"
                                           R"("error_description":"token refused","status":401})"),
                        401),
                    1);
    engine::script_next(engine_call::create_state_dump,
                        engine::scripted_state_dump{std::vector<std::uint8_t>{1, 2, 3}});
    join_and_leave("refused-room");

    EXPECT_EQ(dumps_for("refused-room").size(), 1U);
    EXPECT_EQ(log_.count_starting_with(kUploadFailed), 1U);
    EXPECT_FALSE(log_.contains(kDumpSent));
    EXPECT_TRUE(calls_of(scripted_call::leave).empty());
    EXPECT_EQ(log_.count_starting_with("Error when leaving the conference: "), 1U);
    EXPECT_EQ(current_text(), "Conference does not exist!");
    EXPECT_EQ(engine::live_objects().state_dumps, 0);
}

// Open, join, leave and close: every request in order. The configuration GET follows the
// upgrade at once, with the session's two tokens in order.
TEST_F(StateDump, TheWholeRequestListOfASessionThatJoinedAndLeft) {
    engine::script_next(engine_call::create_state_dump,
                        engine::scripted_state_dump{std::vector<std::uint8_t>{7}});
    join_and_leave("road-room");
    close_session();

    std::vector<std::string> seen;
    const auto requests = service_.requests();
    for (const auto& each : requests) {
        std::string target = each.target;
        const std::size_t stamp = target.find("/timestamp/");
        if (stamp != std::string::npos) {
            target = target.substr(0, stamp) + "/timestamp/<t>";
        }
        seen.push_back(each.method + " " + target);
    }
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(seen[0], "POST /v2/users/identify");
    EXPECT_EQ(seen[1].rfind("GET /v2/session?Token=", 0), 0U) << seen[1];
    EXPECT_EQ(seen[2], std::string("GET ") + kConfiguration);
    const local_service::recorded_request& fetch = requests[2];
    ASSERT_EQ(fields(fetch, "Authorization").size(), 1U);
    ASSERT_EQ(fields(fetch, "X-Token").size(), 1U);
    EXPECT_LT(position(fetch, "Authorization"), position(fetch, "X-Token"));
    EXPECT_EQ("/v2/session?Token=" + fields(fetch, "X-Token").front(), requests[1].target);

    const std::string user = calls_of(scripted_call::answer).at(0).user_id;
    std::vector<std::string> expected = {
        "POST /v2/users/identify",
        requests[1].method + " " + requests[1].target,
        std::string("GET ") + kConfiguration,
        "POST /v1/conferences/road-room/join",
        "POST /v1/conferences/road-room/answer/" + user,
    };
    // Candidates the engine gathered go on their own after the answer, so that they may meet
    // the leave's requests in either order: they are checked apart.
    std::vector<std::string> in_order;
    std::size_t candidates = 0;
    const std::string candidate = "POST /v1/conferences/road-room/candidates/" + user;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == candidate) {
            ++candidates;
            EXPECT_GT(i, 4U) << "a candidate before the answer";
        } else {
            in_order.push_back(seen[i]);
        }
    }
    EXPECT_LE(candidates, 1U);
    const std::vector<std::string> tail = {
        "PUT /v1/telemetry/metrics/hmx/conferences/road-room/users/" + user + "/timestamp/<t>",
        "POST /v1/conferences/road-room/leave",
        "POST /v1/users/logout",
    };
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(in_order, expected);
}

/// Dumps off from the start.
class StateDumpOff : public StateDumpFixture {
protected:
    StateDumpOff() : StateDumpFixture(hmx_conferences({configuration(false)})) {}
};

TEST_F(StateDumpOff, NoDumpIsMadeOrUploaded) {
    join_and_leave("quiet-room");
    EXPECT_EQ(dumps_made(), 0U);
    EXPECT_TRUE(calls_of(scripted_call::hmx_dump).empty());
    EXPECT_EQ(calls_of(scripted_call::leave).size(), 1U);
}

/// Dumps on, then a renewal a second later turns them off. The renewal's reply is held until
/// the test lets it go: the hold is placed once the first reply was written, before the client
/// can even arm its timer.
class StateDumpRenewed : public StateDumpFixture {
protected:
    StateDumpRenewed()
        : StateDumpFixture(hmx_conferences({first_configuration(), configuration(false)})) {}

    void TearDown() override {
        release_renewal();
        StateDumpFixture::TearDown();
    }

    local_service::reply first_configuration() {
        local_service::reply first = configuration(true, 1);
        first.after_written = [this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            renewal_.emplace(service_.hold_replies("GET", kConfiguration));
        };
        return first;
    }

    /// Lets the renewal be answered and waits until the client applied it.
    void apply_renewal() {
        ASSERT_TRUE(wait_until([this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            return renewal_ && renewal_->reached() == 1;
        }));
        release_renewal();
        ASSERT_TRUE(log_.wait_for_starting_with({kConfigured}, 2, 10s));
        EXPECT_TRUE(log_.contains(std::string(kConfigured) + "device=0, hmx=0, webrtc=0, ttl=0"));
    }

    void release_renewal() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (renewal_) {
            renewal_->release();
        }
    }

    std::mutex mutex_;
    std::optional<local_service::reply_hold> renewal_;
};

TEST_F(StateDumpRenewed, DumpsTurnedOffWhileJoinedAreNeitherMadeNorUploaded) {
    ASSERT_TRUE(join("renewed-room").resolved());
    apply_renewal();
    const auto left = leave();
    ASSERT_TRUE(left.resolved()) << message_of(left.error);
    EXPECT_EQ(dumps_made(), 0U);
    EXPECT_TRUE(calls_of(scripted_call::hmx_dump).empty());
    EXPECT_EQ(calls_of(scripted_call::leave).size(), 1U);
}

// The conference asks again once the dump has arrived: turned off meanwhile, it uploads nothing.
TEST_F(StateDumpRenewed, DumpsTurnedOffWhileTheDumpIsMadeUploadNothing) {
    ASSERT_TRUE(join("late-room").resolved());
    // A held call gives the engine's own dump, an archive of its state.
    engine::call_hold making = engine::hold_next(engine_call::create_state_dump);
    auto leaving = conference().leave();
    ASSERT_TRUE(making.wait_until_reached(5s));
    apply_renewal();
    making.release();
    const auto left = settle_public(std::move(leaving));
    ASSERT_TRUE(left.resolved()) << message_of(left.error);
    EXPECT_EQ(dumps_made(), 1U);
    EXPECT_TRUE(calls_of(scripted_call::hmx_dump).empty());
    EXPECT_EQ(log_.count_starting_with(kDumpCreated), 0U);
    EXPECT_EQ(calls_of(scripted_call::leave).size(), 1U);
    EXPECT_EQ(engine::live_objects().state_dumps, 0);
}

}  // namespace
