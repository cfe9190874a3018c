// The audio levels of a joined conference object, with the engine stand-in's reports scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/components/level_refresh_window_hook.hpp"
#include "zarvo/parla/audio_level.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

namespace window_hook = nuvik::level_refresh_window_hook;
using report = std::vector<zp::audio_level>;

// Joins a conference with participants "a" to "e" and queries their levels. Calls on the
// conference object are started on its queue, while the test thread waits for the results. Each
// test first chooses the refresh window, within which levels are answered from storage, and then
// scripts the engine's next reports; only the default-window test leaves the hook alone.
class ConferenceAudioLevels : public parla_test::ConferenceObjectFixture {
protected:
    void SetUp() override {
        ConferenceObjectFixture::SetUp();
        enter_joined();
        run_on(queue(), [this] {
            for (const char* id : {"a", "b", "c", "d", "e"}) {
                seam::add_participant(object(), id);
            }
        });
    }
    // The hook is not part of the fixture object, so a window set here would otherwise carry over
    // into the next test, and the default-window test needs it unset.
    void TearDown() override { window_hook::clear(); }

    outcome<float> level_of(const std::string& id) {
        auto ended = start_on(queue(), [this, id] { return object().get_audio_level(id); });
        return await(ended);
    }

    /// The listed levels by id (the list's order is not promised).
    outcome<std::map<std::string, float>> listed() {
        auto ended = start_on(queue(), [this] {
            return object().get_all_audio_levels().then([](report&& levels) {
                std::map<std::string, float> by_id;
                for (const auto& each : levels) {
                    // `emplace` reports false for an id already present, so a duplicate fails the
                    // test instead of being swallowed by the map.
                    EXPECT_TRUE(by_id.emplace(each.participant_id, each.level).second)
                        << each.participant_id << " listed twice";
                }
                return by_id;
            });
        });
        return await(ended);
    }

    // Counts failed calls too: a success, a thrown error and a retry make 3.
    static std::size_t engine_asked() {
        return engine::calls(engine::engine_call::get_audio_levels).size();
    }

    // Reads the level the object holds without causing a refresh, so it can be used between checks
    // of `engine_asked`.
    float stored_level(const std::string& id) {
        return run_on(queue(), [this, id] { return seam::audio_level_of(object(), id); });
    }
};

TEST_F(ConferenceAudioLevels, ReportBecomesSingleAndListedLevels) {
    // An hour is far longer than the test, so only the first query can reach the engine.
    window_hook::set(1h);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    engine::script_next(engine::engine_call::get_audio_levels,
                        report{{"a", 0.3F},
                               {"a", 0.9F},  // the first entry of an id wins
                               {"stranger", 0.7F},
                               {"b", 0.04F},
                               {"c", 0.05F},
                               {"d", nan}});
    const outcome<std::map<std::string, float>> all = listed();
    ASSERT_TRUE(all.resolved()) << message_of(all.error);
    // "b" at 0.04 is too quiet to be listed, while "c" at exactly 0.05 is listed. "d" is left out
    // as not a number, "e" was not reported, and "stranger" is not a participant.
    EXPECT_EQ(*all.value, (std::map<std::string, float>{{"a", 0.3F}, {"c", 0.05F}}));

    struct single {
        const char* id;
        float level;
    };
    // Single queries apply no such threshold: "b" still gives 0.04, and the unreported "e" gives
    // 0.
    for (const single& each :
         {single{"a", 0.3F}, single{"b", 0.04F}, single{"c", 0.05F}, single{"e", 0.0F}}) {
        SCOPED_TRACE(each.id);
        const outcome<float> one = level_of(each.id);
        ASSERT_TRUE(one.resolved()) << message_of(one.error);
        EXPECT_EQ(*one.value, each.level);
    }
    // Checked apart from the others because a NaN compares unequal even to itself, so `EXPECT_EQ`
    // would fail.
    const outcome<float> not_a_number = level_of("d");
    ASSERT_TRUE(not_a_number.resolved());
    EXPECT_TRUE(std::isnan(*not_a_number.value));
    for (const char* unknown : {"stranger", ""}) {
        const outcome<float> missing = level_of(unknown);
        ASSERT_FALSE(missing.resolved());
        EXPECT_EQ(message_of(missing.error), "Participant does not exist!");
    }
    // Every answer after the first came from the stored levels.
    EXPECT_EQ(engine_asked(), 1U);
}

TEST_F(ConferenceAudioLevels, EachRefreshAfterTheWindowAsksAgainAndZeroesTheUnreported) {
    // With no window, each query starts a refresh and takes the next scripted report.
    window_hook::set(0ms);
    engine::script_next(engine::engine_call::get_audio_levels, report{{"a", 0.8F}, {"b", 0.6F}});
    engine::script_next(engine::engine_call::get_audio_levels, report{{"b", 0.2F}});
    ASSERT_TRUE(listed().resolved());
    EXPECT_EQ(engine_asked(), 1U);
    const outcome<std::map<std::string, float>> second = listed();
    ASSERT_TRUE(second.resolved()) << message_of(second.error);
    EXPECT_EQ(engine_asked(), 2U);
    EXPECT_EQ(*second.value, (std::map<std::string, float>{{"b", 0.2F}}));
    // The second report lacks "a", so its 0.8 is replaced by 0 rather than kept, which is also why
    // the list above holds only "b".
    EXPECT_EQ(stored_level("a"), 0.0F);

    // A window counts from the refresh's completion: past it, the engine is asked again.
    window_hook::set(20ms);
    // Still asks at once, because the refresh before it completed under the 0 ms window. This one
    // completes under 20 ms, and the 40 ms sleep below outlasts that.
    ASSERT_TRUE(level_of("a").resolved());
    EXPECT_EQ(engine_asked(), 3U);
    std::this_thread::sleep_for(40ms);
    ASSERT_TRUE(level_of("a").resolved());
    EXPECT_EQ(engine_asked(), 4U);
}

TEST_F(ConferenceAudioLevels, FailedRefreshChangesNothingAndTheNextQueryRetries) {
    window_hook::set(0ms);
    engine::script_next(engine::engine_call::get_audio_levels, report{{"a", 0.5F}});
    ASSERT_TRUE(listed().resolved());
    // The stored levels came from a refresh that completed under 0 ms, so the next query asks the
    // engine despite the new hour. The hour matters afterwards: if the failed refresh opened a
    // window, the retry would return the stored 0.5 instead of 0.7.
    window_hook::set(1h);
    engine::throw_on_next(engine::engine_call::get_audio_levels,
                          std::make_exception_ptr(zp::media_engine_exception("levels down")));
    // Counted beforehand so that the check below sees only the line added by this failure.
    const std::size_t warnings = log_.lines_equal("Failed to get audio levels").size();
    const outcome<std::map<std::string, float>> failed = listed();
    ASSERT_FALSE(failed.resolved());
    EXPECT_EQ(message_of(failed.error), "levels down");
    EXPECT_EQ(log_.lines_equal("Failed to get audio levels").size(), warnings + 1);
    EXPECT_EQ(stored_level("a"), 0.5F);

    engine::script_next(engine::engine_call::get_audio_levels, report{{"a", 0.7F}});
    const outcome<float> retried = level_of("a");
    ASSERT_TRUE(retried.resolved()) << message_of(retried.error);
    EXPECT_EQ(*retried.value, 0.7F);
    EXPECT_EQ(engine_asked(), 3U);
}

TEST_F(ConferenceAudioLevels, OverlappingRefreshesBothAskTheEngine) {
    // Even an hour cannot hold back the second query, since a window opens only when a refresh
    // completes and the first is still held.
    window_hook::set(1h);
    engine::call_hold held = engine::hold_next(engine::engine_call::get_audio_levels);
    engine::script_next(engine::engine_call::get_audio_levels, report{{"a", 0.9F}});
    auto first = start_on(queue(), [this] { return object().get_audio_level("a"); });
    // Makes sure the first query is the one being held before the second starts.
    ASSERT_TRUE(held.wait_until_reached(5000ms));
    auto second = start_on(queue(), [this] { return object().get_audio_level("a"); });
    // The second query has been issued on the SDK thread before the first completed.
    run_on(queue(), [] {});
    // Must follow the start of both queries. Released earlier, the first could complete and open
    // its window, and the second would be answered from storage with only one engine call.
    held.release();
    const outcome<float> first_done = await(first);
    const outcome<float> second_done = await(second);
    ASSERT_TRUE(first_done.resolved()) << message_of(first_done.error);
    ASSERT_TRUE(second_done.resolved()) << message_of(second_done.error);
    EXPECT_EQ(engine_asked(), 2U);
    // The answer that arrived last stands.
    EXPECT_EQ(*second_done.value, 0.9F);
}

TEST_F(ConferenceAudioLevels, DefaultWindowHoldsForHalfASecond) {
    // Taken before the first query, so the measured time can only be longer than the real wait,
    // and a slow machine cannot make the lower bound fail.
    const auto before_first = std::chrono::steady_clock::now();
    ASSERT_TRUE(listed().resolved());
    ASSERT_EQ(engine_asked(), 1U);
    // Polls until a query asks the engine again; that is at least the window after the first
    // refresh completed, which came after `before_first`.
    std::chrono::steady_clock::time_point asked_again;
    while (engine_asked() == 1U) {
        ASSERT_TRUE(listed().resolved());
        // Overwritten on each pass, so after the loop it holds a time just after the query that
        // reached the engine.
        asked_again = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(asked_again - before_first, window_hook::default_window);
}

}  // namespace
