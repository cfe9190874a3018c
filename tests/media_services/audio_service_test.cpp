// The audio service: local and remote audio act on the joined conference alone, and the
// capture mode is stored for every conference and applied to the joined one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "support/media_services_fixture.hpp"
#include "zarvo/parla/audio_capture_mode.hpp"
#include "zarvo/parla/services/audio.hpp"

namespace {

namespace controls = zarvo::parla::internal::testing;
using parla_test::outcome_text;
using parla_test::value_of;
using zarvo::parla::audio_capture_mode::standard;
using zarvo::parla::audio_capture_mode::unprocessed;
using capture_mode = std::variant<unprocessed, standard>;

// Fetches both halves of the service from the fixture's library on each use, so no reference is
// kept between calls.
class AudioService : public parla_test::media_services_test {
protected:
    zarvo::parla::services::local_audio& local() { return library().audio().local(); }
    zarvo::parla::services::remote_audio& remote() { return library().audio().remote(); }

    /// "standard N" or "unprocessed".
    std::string stored_mode() {
        // Reads through the public getter, so the tests see the mode as the service reports it,
        // not as it was passed in.
        const capture_mode mode = value_of(local().get_capture_mode());
        if (std::holds_alternative<unprocessed>(mode)) {
            return "unprocessed";
        }
        return "standard " + std::to_string(std::get<standard>(mode).mode);
    }
};

/// The state of the current conference a case starts from.
enum class situation { none, not_in_map, joining, joined };

// Without a default label, compilers can warn when a new situation is not named here; the final
// return covers values outside the enumerators.
const char* name_of(situation s) {
    switch (s) {
        case situation::none:
            return "no conference";
        case situation::not_in_map:
            return "joined but not in the map";
        case situation::joining:
            return "joining";
        case situation::joined:
            return "joined";
    }
    return "";
}

// Runs four operations in four situations, sixteen calls in all. The refusal text tells how far
// each call got: no conference found, conference not active, or the conference object's own
// answer.
TEST_F(AudioService, EachOperationActsOnTheJoinedConferenceOnly) {
    struct operation {
        const char* name;
        // The lambdas capture the fixture and run only when called, so each operation meets the
        // situation set up just before.
        std::function<zarvo::parla::service_result<void>()> call;
        const char* conference_answer;
    };
    // The conference object itself is idle: its own refusal shows the call reached it.
    const char* const not_negotiating = "Operation canceled: not in conference";
    // Remote calls are refused with a different text than local ones, so the table needs an answer
    // per operation.
    const char* const not_joined = "Invalid conference state: 0, required: 3";
    const operation operations[] = {
        {"local start", [this] { return local().start(); }, not_negotiating},
        {"local stop", [this] { return local().stop(); }, not_negotiating},
        {"remote start", [this] { return remote().start("bob"); }, not_joined},
        {"remote stop", [this] { return remote().stop("bob"); }, not_joined},
    };
    for (const situation current :
         {situation::none, situation::not_in_map, situation::joining, situation::joined}) {
        switch (current) {
            case situation::none:
                break;
            case situation::not_in_map:
                // Sets the current id and a joined status without entering a conference. A joined
                // status alone must not be enough, so the expected text is the same as with no
                // conference.
                access::set_current_conference(impl(), "conf-1", status::joined);
                break;
            case situation::joining:
                enter_conference(status::joining);
                break;
            case situation::joined:
                enter_conference(status::joined);
                break;
        }
        for (const operation& each : operations) {
            SCOPED_TRACE(std::string(each.name) + ", " + name_of(current));
            // Holds for both none and not_in_map; the two situations with a real conference
            // replace it below.
            std::string expected = "Conference does not exist!";
            if (current == situation::joining) {
                expected = "Conference is not active!";
            } else if (current == situation::joined) {
                expected = each.conference_answer;
            }
            EXPECT_EQ(outcome_text(each.call()), expected);
        }
        // Runs after every situation, including those that entered nothing, so the next one starts
        // without a conference.
        leave_conference();
    }
    // Checked once at the end, which covers all the calls above.
    EXPECT_TRUE(controls::calls().empty()) << "the engine is not asked";
}

TEST_F(AudioService, ACaptureModeIsStoredAndReadBack) {
    // Must come before the rows, since the first set replaces the initial mode.
    EXPECT_EQ(stored_mode(), "standard 0") << "before any set";
    struct case_row {
        const char* name;
        std::function<zarvo::parla::service_result<void>()> set;
        const char* read_back;
    };
    // The standard option is not read back literally: 7 and -1 both return as 1, while 0 stays 0.
    // The rows share one service, so each must also overwrite the mode left by the row before.
    const case_row rows[] = {
        {"unprocessed", [this] { return local().set_capture_mode(unprocessed{}); }, "unprocessed"},
        {"standard 7", [this] { return local().set_capture_mode(standard{7}); }, "standard 1"},
        {"standard 0", [this] { return local().set_capture_mode(standard{0}); }, "standard 0"},
        {"standard -1", [this] { return local().set_capture_mode(standard{-1}); }, "standard 1"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome_text(row.set()), "done");
        EXPECT_EQ(stored_mode(), row.read_back);
    }
}

// Joined, the conference's outcome is the result's; the mode is stored whatever it says.
// Otherwise, the mode is only stored, for the join to apply.
TEST_F(AudioService, ACaptureModeReachesOnlyAJoinedConference) {
    struct case_row {
        const char* name;
        std::function<void()> enter;
        const char* outcome;
    };
    // Only the rows with a joined status expect a refusal. While joining or leaving, the
    // conference is not consulted, so the call reports success.
    const case_row rows[] = {
        // The conference object itself never joined, so it refuses with its state.
        {"joined", [this] { enter_conference(status::joined); },
         "Invalid conference state: 0, required: 3"},
        {"joined but not in the map",
         [this] { access::set_current_conference(impl(), "conf-1", status::joined); },
         "Conference does not exist!"},
        {"joining", [this] { enter_conference(status::joining); }, "done"},
        {"leaving", [this] { enter_conference(status::leaving); }, "done"},
    };
    // Counts up across the rows, so they pass 1, 2, 3 and 4; as nonzero options, all read back as
    // "standard 1".
    int option = 0;
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        row.enter();
        // Two different modes are set in turn, so each read-back proves a fresh store even when
        // the outcome is a refusal.
        EXPECT_EQ(outcome_text(local().set_capture_mode(unprocessed{})), row.outcome);
        EXPECT_EQ(stored_mode(), "unprocessed");
        EXPECT_EQ(outcome_text(local().set_capture_mode(standard{++option})), row.outcome);
        EXPECT_EQ(stored_mode(), "standard 1");
        leave_conference();
        // With no conference left, setting a mode just stores it and succeeds. It also clears the
        // row's last mode, so the next row starts from "standard 0".
        EXPECT_EQ(outcome_text(local().set_capture_mode(standard{0})), "done");
    }
    EXPECT_TRUE(controls::calls().empty()) << "the engine core is never told";
}

}  // namespace
