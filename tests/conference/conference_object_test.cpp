// The conference object's states, setters, access token, subscriptions and two-phase teardown,
// on objects of a session opened against the local service.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_events.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

/// An address standing for one of the application's media objects, never called.
template <class T>
T* stand_in(std::uintptr_t n) {
    // With n at 1, 2 and 3 the addresses are 0x10100, 0x10200 and 0x10300: distinct and not null,
    // so a test can tell which pointer was stored. Nothing lives there, so they may be compared
    // but not dereferenced.
    return reinterpret_cast<T*>(0x10000 + n * 0x100);
}

class ConferenceObject : public parla_test::ConferenceObjectFixture {
protected:
    /// Whether the REST socket's filter refuses a call of `id` that carries `token`.
    bool cat_refused(const std::string& id, const std::string& token) {
        // Capturing by reference works because run_on hands back the lambda's result, so the
        // lambda has finished before id and token go out of scope.
        return run_on(queue(), [&] {
            // The probe goes through the filter only and is not sent, so it adds nothing to the
            // requests the service has recorded.
            nuvik::request probe(path_of(id, "/leave"), nuvik::request::req_method::POST);
            probe.add_header("X-conf-access-token", token);
            return factory().rest_socket().token_filter().filter(probe);
        });
    }

    // Builds the event that, once fired on the notifier, makes the filter refuse this token for
    // this conference; cat_refused then observes the effect.
    static nuvik::invalid_cat_exception cat_refusal(const std::string& id,
                                                    const std::string& token) {
        return nuvik::invalid_cat_exception("INVALID_CONFERENCE_ACCESS_TOKEN", "refused", id,
                                            nuvik::secret<std::string>(std::string(token)));
    }

    /// The "X-conf-access-token" of the last error report the service received; empty when it
    /// carried none.
    std::optional<std::string> token_of_last_report() {
        // Reads the raw requests instead of errors_sent, which returns parsed bodies and so has no
        // headers.
        const auto reports = requests_to(path_of(kConference, "/error"));
        // An empty result also means "report without the header", so a missing report has to be
        // recorded as a failure of its own. ADD_FAILURE is used because the ASSERT macros cannot
        // return a value from this function.
        if (reports.empty()) {
            ADD_FAILURE() << "no report arrived";
            return std::nullopt;
        }
        for (const auto& [name, value] : reports.back().headers) {
            if (name == "X-conf-access-token") {
                return value;
            }
        }
        return std::nullopt;
    }

    /// Sends a report and waits for its outcome.
    void report_once() {
        // Waiting for the outcome matters: token_of_last_report reads the newest recorded request,
        // which would otherwise still be that of an earlier report.
        auto reported = parla_test::start_on(queue(), [this] {
            return seam::report(object(),
                                std::make_exception_ptr(zarvo::parla::media_stream_exception()));
        });
        ASSERT_TRUE(await(reported).resolved());
    }
};

TEST_F(ConferenceObject, SinkAndSourceSettersThrowOutsideTheIdleState) {
    auto* const sink = stand_in<zarvo::parla::audio_sink>(1);
    auto* const source = stand_in<zarvo::parla::audio_source>(2);
    auto* const encoded = stand_in<zarvo::parla::video_sink_encoded>(3);
    for (const State state :
         {State::joining, State::join_accepted, State::joined, State::leaving}) {
        SCOPED_TRACE(static_cast<int>(state));
        // For the joined state, which has the number 3, the text is "Invalid conference state: 3,
        // required: 0", with 0 being idle.
        const std::string expected =
            "Invalid conference state: " + std::to_string(static_cast<int>(state)) +
            ", required: 0";
        // Forcing the state, the three attempts and the return to idle run as one task on the SDK
        // thread, so no other task there meets the forced state in between.
        const std::vector<std::string> refusals = run_on(queue(), [&] {
            conference& c = object();
            seam::set_state(c, state);
            std::vector<std::string> texts;
            const auto attempt = [&texts](auto set) {
                try {
                    set();
                    // A setter that does not throw still adds an entry, so the list keeps three
                    // places and the comparison shows which setter accepted the call.
                    texts.push_back("no throw");
                } catch (const zarvo::parla::conference_state_exception& e) {
                    texts.push_back(e.what());
                }
            };
            attempt([&] { c.set_audio_sink(sink); });
            attempt([&] { c.set_audio_source(source); });
            attempt([&] { c.set_encoded_video_sink(encoded); });
            // The next round, the accepted calls after the loop and the teardown all need the
            // object idle again.
            seam::set_state(c, State::idle);
            return texts;
        });
        EXPECT_EQ(refusals, std::vector<std::string>(3, expected));
        // The texts alone would not reveal a setter that stores its pointer first and throws
        // afterwards; all three must still be null.
        EXPECT_TRUE(run_on(queue(), [this] {
            const conference& c = object();
            return seam::audio_sink(c) == nullptr && seam::audio_source(c) == nullptr &&
                   seam::encoded_video_sink(c) == nullptr;
        }));
    }
    // The same calls with the object idle must be accepted, which shows that the state caused the
    // refusals above.
    run_on(queue(), [&] {
        conference& c = object();
        c.set_audio_sink(sink);
        c.set_audio_source(source);
        c.set_encoded_video_sink(encoded);
    });
    EXPECT_TRUE(run_on(queue(), [&] {
        const conference& c = object();
        return seam::audio_sink(c) == sink && seam::audio_source(c) == source &&
               seam::encoded_video_sink(c) == encoded;
    }));
}

TEST_F(ConferenceObject, AccessTokenReachesTheRequestsAsSet) {
    struct step {
        const char* name;
        std::optional<std::string> given;  // what `update_conference_access_token` gets
        std::optional<std::string> sent;   // the header of the next request
    };
    // The steps build on each other and their order matters: the second expects "cat-1" only
    // because the first one set it, and the fourth starts from the removal in the third.
    const std::vector<step> steps = {
        {"a first token", std::string("cat-1"), std::string("cat-1")},
        {"an empty optional keeps it", std::nullopt, std::string("cat-1")},
        {"an empty value removes it", std::string(), std::nullopt},
        {"a new value adds it again", std::string("cat-2"), std::string("cat-2")},
    };
    for (const step& each : steps) {
        SCOPED_TRACE(each.name);
        run_on(queue(), [&] {
            std::optional<nuvik::secret<std::string>> token;
            // An empty string is still a present value, so the third step passes a secret holding
            // an empty string, while the second passes no secret at all.
            if (each.given) {
                token.emplace(std::string(*each.given));
            }
            object().update_conference_access_token(std::move(token));
        });
        report_once();
        EXPECT_EQ(token_of_last_report(), each.sent);
    }
}

TEST_F(ConferenceObject, SubscriptionsFilterByConferenceAndMedia) {
    // conf-2 is closed remotely below and looked up again afterwards; object() uses at(), which
    // throws once the entry has left the map.
    keep_objects_after_their_media_ended();
    add_conference("conf-2");
    const auto session_error = [](int kind) {
        zarvo::parla::internal::session_error error;
        error.session_id = "peer";
        error.kind = kind;
        return error;
    };

    // Engine events reach only a conference holding media, whatever its id.
    fire(session_error(zarvo::parla::internal::session_error::disconnected));
    // The first event was fired while neither conference held media. Firing the same event again
    // after this leaves the media as the only difference.
    enter_joined("conf-2");
    fire(session_error(zarvo::parla::internal::session_error::disconnected));
    // fire returns once the handlers have run, but the report travels to the service afterwards,
    // so its arrival has to be waited for.
    ASSERT_TRUE(parla_test::wait_until([this] { return errors_sent("conf-2").size() == 1; }));
    EXPECT_TRUE(errors_sent().empty());

    // The signalling channel's events reach every conference.
    fire(zarvo::parla::signaling_channel_exception("link lost"));
    // conf-1 gets its first report although it holds no media; conf-2 gets its second, after the
    // one for the engine event.
    ASSERT_TRUE(parla_test::wait_until(
        [this] { return errors_sent().size() == 1 && errors_sent("conf-2").size() == 2; }));

    // Remote closes and refused tokens only the conference they name.
    enter_joined();
    nuvik::ConferenceDestroyedPush destroyed;
    destroyed.conferenceId = "conf-2";
    fire(destroyed);
    ASSERT_TRUE(parla_test::wait_until([this] { return state_of("conf-2") == State::idle; }));
    // conf-1 was joined before the push, so a close that ignored the conference id would show
    // here.
    EXPECT_EQ(state_of(), State::joined);
    nuvik::OwnParticipantSwitched switched;
    switched.conferenceId = "conf-1";
    fire(switched);
    ASSERT_TRUE(parla_test::wait_until([this] { return state_of() == State::idle; }));

    fire(cat_refusal("conf-2", "cat-x"));
    EXPECT_TRUE(cat_refused("conf-2", "cat-x"));
    EXPECT_FALSE(cat_refused("conf-1", "cat-x"));
    // Both conferences were ended from the remote side, and neither end may send a leave request.
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_TRUE(leaves_sent("conf-2").empty());
    // The engine event fired before conf-2 held media was never reported.
    EXPECT_EQ(errors_sent("conf-2").size(), 2U);
}

TEST_F(ConferenceObject, DestructionLeavesNoHandlerAndNoTokenFilter) {
    // Serves only as the key under which the handlers are counted; it is compared after the
    // destruction, not dereferenced.
    const void* const address = run_on(queue(), [this] { return &object(); });
    // The object has 11 handlers under its address, so adding or dropping a subscription changes
    // this number.
    EXPECT_EQ(run_on(queue(), [&] { return parla_test::handlers_of(notifier(), address); }), 11U);
    // Two tokens of one conference, so that a teardown clearing just the latest filter entry would
    // fail below.
    fire(cat_refusal(kConference, "cat-1"));
    fire(cat_refusal(kConference, "cat-2"));
    // Without this check the expectations after the destruction would also pass if the tokens had
    // not been refused in the first place.
    ASSERT_TRUE(cat_refused(kConference, "cat-1"));
    ASSERT_TRUE(cat_refused(kConference, "cat-2"));

    destroy();
    EXPECT_EQ(run_on(queue(), [&] { return parla_test::handlers_of(notifier(), address); }), 0U);
    EXPECT_FALSE(cat_refused(kConference, "cat-1"));
    EXPECT_FALSE(cat_refused(kConference, "cat-2"));
}

TEST_F(ConferenceObject, PrepareDestructionOfAnIdleObjectSendsNothing) {
    destroy();
    EXPECT_TRUE(leaves_sent().empty());
    EXPECT_TRUE(errors_sent().empty());
}

TEST_F(ConferenceObject, PrepareDestructionLeavesAJoinedObjectAndEndsAfterItsMedia) {
    for (const unsigned status : {200U, 500U}) {
        SCOPED_TRACE(status);
        // The first round destroyed the object from SetUp and took it out of the map, so the
        // second needs a new one under the same id.
        if (status != 200U) {
            add_conference(kConference);
        }
        answer_leave(status);
        enter_joined();
        ASSERT_EQ(zarvo::parla::internal::testing::live_engines().size(), 1U);
        // The service keeps its requests across rounds: the count is 0 before the first leave and
        // 1 before the second.
        const std::size_t leaves_before = leaves_sent().size();

        // destroy asserts a resolved outcome, so the round with status 500 also shows that a
        // failed leave does not fail the destruction.
        destroy();
        const auto leaves = leaves_sent();
        ASSERT_EQ(leaves.size(), leaves_before + 1);
        EXPECT_EQ(leaves.back(), leave_body("hangUp"));
        // Deleted only after the media shutdown: no engine instance is left.
        EXPECT_TRUE(zarvo::parla::internal::testing::live_engines().empty());
        EXPECT_EQ(lines_equal("Leaving conference"), leaves.size());
    }
    // Only the round answered with 500 logs the error, hence one line after two leaves.
    EXPECT_EQ(log_.count_starting_with("Error when leaving the conference: "), 1U);
}

TEST_F(ConferenceObject, LibraryShutdownLeavesAJoinedConferenceBeforeTheLogout) {
    enter_joined();
    parla_test::destroy_within(std::move(library_));
    std::vector<std::string> targets;
    // Other requests are skipped, so the comparison covers just the order of these two calls and
    // that each was sent once.
    for (const auto& each : service_.requests()) {
        if (each.target == path_of(kConference, "/leave") || each.target == kLogout) {
            targets.push_back(each.target);
        }
    }
    EXPECT_EQ(targets, (std::vector<std::string>{path_of(kConference, "/leave"), kLogout}));
    EXPECT_TRUE(zarvo::parla::internal::testing::live_engines().empty());
}

}  // namespace
