// The current devices that the device-management service reports, the device events that
// change them, and the preferred devices it hands to the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/nuvik/notifier/event_lists.hpp"
#include "support/log_capture.hpp"
#include "support/media_services_fixture.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/services/device_management.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
namespace internal = zarvo::parla::internal;
using controls::engine_call;
using parla_test::value_of;
using zarvo::parla::camera_device;
using zarvo::parla::hmx_device;

/// "uid" of a current device, "none" without one.
std::string uid_of(const std::optional<hmx_device>& device) {
    // A plain word for the empty case lets the tables below state every expectation as a string.
    return device ? device->uid() : "none";
}

// Events reach the manager in two ways here. The fixture's fire() goes straight to the device
// notifier, and the tests query the service right after it. controls::fire() starts at the engine,
// so the tests wait for a log line or a handler call before they look at the result.
class DeviceEvents : public parla_test::media_services_test {
protected:
    zarvo::parla::services::device_management& devices() { return library().device_management(); }

    /// Fires `event` on the device notifier on the SDK thread, as the engine's bridge does.
    template <class E>
    void fire(const E& event) {
        lib_->fire<nuvik::device_notifier>(event);
    }

    std::string current_input() {
        return uid_of(value_of(devices().get_current_audio_input_device()));
    }
    std::string current_output() {
        return uid_of(value_of(devices().get_current_audio_output_device()));
    }

    /// The lines the device manager has written so far.
    std::size_t manager_lines() const {
        // Each comparison tests for a prefix at position 0 and adds 0 or 1; a line cannot begin
        // with both texts, so it counts once at most. Tests use the difference between two counts,
        // not the total.
        std::size_t count = 0;
        for (const auto& line : log.lines()) {
            count +=
                line.text.rfind("Audio device", 0) == 0 || line.text.rfind("Video device", 0) == 0;
        }
        return count;
    }

    parla_test::log_capture log;
};

TEST_F(DeviceEvents, NoCurrentDeviceBeforeTheEngineAnnouncesOne) {
    // Having no device is a successful answer with an empty value, not a failure of the query.
    EXPECT_EQ(current_input(), "none");
    EXPECT_EQ(current_output(), "none");
    EXPECT_FALSE(value_of(devices().get_current_video_device()).has_value());
}

// A change names the device that became current: the event's direction says which one, the
// input winning when it has both. A change without a device clears the current devices of the
// record's own directions, whatever the event's. Every change logs the record's own direction.
TEST_F(DeviceEvents, AnAudioChangeSetsOrClearsTheCurrentDevices) {
    // The direction appears twice, in the device record and in the event, and the rows make the
    // two differ to show which one decides. 1 is input, 2 is output, 3 is both and 0 is neither.
    struct case_row {
        const char* name;
        int own_direction;
        bool no_device;
        int event_direction;
        const char* input;
        const char* output;
    };
    // In "both: the input only" the record says 1 and the event 3: the input becomes new and the
    // output stays out. In "no input device" the record says 1 and the event 2: the input is
    // cleared although the event points at the output.
    const case_row rows[] = {
        {"input", 3, false, 1, "new", "out"},
        {"output", 3, false, 2, "in", "new"},
        {"both: the input only", 1, false, 3, "new", "out"},
        {"neither", 3, false, 0, "in", "out"},
        {"no input device", 1, true, 2, "none", "out"},
        {"no output device", 2, true, 1, "in", "none"},
        {"no device for both", 3, true, 0, "none", "none"},
        {"no device, no direction", 0, true, 3, "in", "out"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts again from in and out, so its result does not depend on what the
        // previous row set or cleared.
        fire(zarvo::parla::audio_device_changed{hmx_device("In", "in", 1), false, 1});
        fire(zarvo::parla::audio_device_changed{hmx_device("Out", "out", 2), false, 2});
        fire(zarvo::parla::audio_device_changed{hmx_device("New", "new", row.own_direction),
                                                row.no_device, row.event_direction});
        EXPECT_EQ(current_input(), row.input);
        EXPECT_EQ(current_output(), row.output);
        // For "no input device" this looks for no_device:1 and direction: 1, the record's value,
        // although the event carries 2.
        EXPECT_TRUE(log.contains(
            "Audio device changed New no_device:" + std::to_string(row.no_device ? 1 : 0) +
            " direction: " + std::to_string(row.own_direction)));
    }
    // No device while there is none changes nothing.
    fire(zarvo::parla::audio_device_changed{hmx_device("New", "new", 3), true, 3});
    // The event before this one has cleared both directions, so this one meets the empty state.
    fire(zarvo::parla::audio_device_changed{hmx_device("New", "new", 3), true, 3});
    EXPECT_EQ(current_input(), "none");
    EXPECT_EQ(current_output(), "none");
}

// The removals name exactly the devices that are current, and both stay. Only a change event
// replaces or clears a current device.
TEST_F(DeviceEvents, ARemovalLeavesTheCurrentDevices) {
    fire(zarvo::parla::audio_device_changed{hmx_device("Mic", "mic", 1), false, 1});
    fire(zarvo::parla::video_device_changed{{"Cam", "cam"}});
    fire(zarvo::parla::audio_device_removed{"mic"});
    fire(zarvo::parla::video_device_removed{"cam"});
    EXPECT_EQ(current_input(), "mic");
    EXPECT_EQ(value_of(devices().get_current_video_device())->unique_id, "cam");
}

TEST_F(DeviceEvents, AVideoChangeSetsOrClearsTheCurrentCamera) {
    struct case_row {
        const char* name;
        camera_device announced;
        // Name and id are joined so that one comparison covers both; a camera without a name gives
        // "/cam-c".
        std::optional<std::string> current;  // "name/uid"
        const char* line;
    };
    // The id decides whether there is a camera, not the name: an empty name with cam-c is
    // accepted, while Cam D with an empty id clears the current one. The order matters, because
    // the last row needs the camera set by the row before it.
    const case_row rows[] = {
        {"a camera", {"Cam A", "cam-a"}, "Cam A/cam-a", "Video device changed: Cam A"},
        {"another over it", {"Cam B", "cam-b"}, "Cam B/cam-b", "Video device changed: Cam B"},
        {"a camera without a name", {"", "cam-c"}, "/cam-c", "Video device changed: "},
        {"no camera", {"Cam D", ""}, std::nullopt, "Video device changed: no device"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        fire(zarvo::parla::video_device_changed{row.announced});
        const std::optional<camera_device> current = value_of(devices().get_current_video_device());
        // Ends the test on a mismatch, so the expected string is read below only when it exists.
        ASSERT_EQ(current.has_value(), row.current.has_value());
        if (current) {
            EXPECT_EQ(current->display_name + "/" + current->unique_id, *row.current);
        }
        EXPECT_TRUE(log.contains(row.line));
    }
}

// The device's direction is checked before the engine is asked; a refusal names the device.
TEST_F(DeviceEvents, APreferredDeviceIsCheckedThenOfferedToTheEngine) {
    // The engine knows these three devices. The headset has direction 3 and passes as input and as
    // output; the uid "unlisted" in the last two rows is not among them.
    controls::set_audio_devices({internal::hmx_device(hmx_device("Mic", "mic", 1), 1),
                                 internal::hmx_device(hmx_device("Speakers", "spk", 2), 2),
                                 internal::hmx_device(hmx_device("Headset", "hs", 3), 3)});
    // The outcome is "done" or the exception text. engine_asked tells a refusal by the direction
    // check, which makes no engine call, from one by the engine itself.
    struct case_row {
        bool input;
        hmx_device device;
        bool refuse;
        const char* outcome;
        bool engine_asked;
    };
    // Speakers has direction 2, so asking for it as input fails before any engine call. An
    // unlisted device with a fitting direction does reach the engine and fails there; its empty
    // name leaves two spaces in the message.
    const case_row rows[] = {
        {true, hmx_device("Speakers", "spk", 2), false, "Speakers is not an input audio device!",
         false},
        {false, hmx_device("Mic", "mic", 1), false, "Mic is not an output audio device!", false},
        {true, hmx_device("Headset", "hs", 3), false, "done", true},
        {false, hmx_device("Headset", "hs", 3), false, "done", true},
        {true, hmx_device("Mic", "mic", 1), true, "Not able to set Mic as input audio device!",
         true},
        {false, hmx_device("Speakers", "spk", 2), true,
         "Not able to set Speakers as output audio device!", true},
        {true, hmx_device("", "unlisted", 1), false, "Not able to set  as input audio device!",
         true},
        {false, hmx_device("", "unlisted", 2), false, "Not able to set  as output audio device!",
         true},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(std::string(row.input ? "input " : "output ") + row.device.uid() +
                     (row.refuse ? " refused" : ""));
        const engine_call call = row.input ? engine_call::set_preferred_input_audio_device
                                           : engine_call::set_preferred_output_audio_device;
        // The call count is compared with its value before the request, so the row sees its own
        // engine call only.
        const std::size_t asked_before = controls::calls(call).size();
        if (row.refuse) {
            controls::refuse_next_preferred_device();
        }
        auto chosen = row.input ? devices().set_preferred_input_audio_device(row.device)
                                : devices().set_preferred_output_audio_device(row.device);
        std::future<void> ended = parla_test::future_of(std::move(chosen));
        // Both branches compare with the expected text, so a row that should fail but resolves is
        // caught as well as the reverse. An exception of another type is not caught here and fails
        // the test.
        try {
            ended.get();
            EXPECT_STREQ(row.outcome, "done");
        } catch (const zarvo::parla::media_exception& e) {
            EXPECT_STREQ(e.what(), row.outcome);
        }
        EXPECT_EQ(controls::calls(call).size() - asked_before, row.engine_asked ? 1u : 0u);
        // Gives the next row a fresh engine state; the device list is then set again because every
        // row relies on it.
        controls::reset();
        controls::set_audio_devices({internal::hmx_device(hmx_device("Mic", "mic", 1), 1),
                                     internal::hmx_device(hmx_device("Speakers", "spk", 2), 2),
                                     internal::hmx_device(hmx_device("Headset", "hs", 3), 3)});
    }
}

// The current output that the service reports is the one the engine last announced, also
// right after a preference has resolved: choosing a device changes nothing of it by itself. The
// engine announces a device it takes; one it already has, it does not announce again, so the
// device the system switched to meanwhile stays current.
TEST_F(DeviceEvents, AfterAPreferenceTheCurrentOutputIsTheOneTheEngineLastAnnounced) {
    const hmx_device speakers("Speakers", "spk", 2);
    const hmx_device headphones("Headphones", "hp", 2);
    controls::set_audio_devices(
        {internal::hmx_device(speakers, 1), internal::hmx_device(headphones, 2)});
    // Handled after whatever the engine announced before it was fired.
    const auto after_the_engines_announcements = [this] {
        // A camera removal serves as a marker: it leaves the audio devices alone, and once its
        // line is in the log, earlier announcements have been handled. It adds one manager line of
        // its own.
        ASSERT_TRUE(controls::fire(zarvo::parla::video_device_removed{"cam-x"}));
        ASSERT_TRUE(log.wait_for("Video device removed: cam-x", 2000ms));
    };

    // The engine does not have the speakers yet, so this first choice makes it announce them. The
    // wait below is needed because the announcement may be handled after the preference has
    // resolved.
    ASSERT_EQ(parla_test::outcome_text(devices().set_preferred_output_audio_device(speakers)),
              "done");
    ASSERT_TRUE(log.wait_for("Audio device changed Speakers no_device:0 direction: 2", 2000ms));
    EXPECT_EQ(current_output(), "spk");

    // Stands for a switch by the system: the current output changes while the preference remains
    // the speakers.
    ASSERT_TRUE(controls::fire(zarvo::parla::audio_device_changed{headphones, false, 2}));
    ASSERT_TRUE(log.wait_for("Audio device changed Headphones no_device:0 direction: 2", 2000ms));
    EXPECT_EQ(current_output(), "hp");

    // Taken after the line for the headphones has arrived, so that line cannot slip into the
    // difference checked below.
    const std::size_t lines = manager_lines();
    ASSERT_EQ(parla_test::outcome_text(devices().set_preferred_output_audio_device(speakers)),
              "done");
    // Read twice: here, where the service might have taken over the chosen device by itself, and
    // again after the marker, by when a late announcement would have shown.
    EXPECT_EQ(current_output(), "hp") << "read right after the preference";
    after_the_engines_announcements();
    EXPECT_EQ(current_output(), "hp");
    // The one extra line is the marker's own; an announcement of the speakers would have made it
    // two.
    EXPECT_EQ(manager_lines(), lines + 1) << "the engine announced nothing";
    // Preferred and current output differ at this point: the engine still prefers spk while hp is
    // in use.
    EXPECT_EQ(controls::core_state()->preferred_output_uid, "spk");
    EXPECT_EQ(current_input(), "none");
}

/// One device event the engine raises, and the manager's line for it ("" for none).
struct device_event_case {
    const char* name;
    controls::device_event event;
    const char* manager_line;
};

// The application's handlers, registered through the service, run on the SDK thread after the
// manager's, which has written its line by then; the timeout reaches the application only.
TEST_F(DeviceEvents, ApplicationHandlersRunAfterTheManager) {
    const device_event_case cases[] = {
        {"audio added", zarvo::parla::audio_device_added{hmx_device("Mic", "mic", 1)},
         "Audio device added: Mic, uid: mic"},
        {"audio removed", zarvo::parla::audio_device_removed{"mic"}, "Audio device removed: mic"},
        {"audio changed", zarvo::parla::audio_device_changed{hmx_device("Mic", "mic", 1), false, 1},
         "Audio device changed Mic no_device:0 direction: 1"},
        {"video added", zarvo::parla::video_device_added{{"Cam", "cam"}},
         "Video device added: Cam, uid: cam"},
        {"video removed", zarvo::parla::video_device_removed{"cam"}, "Video device removed: cam"},
        {"video changed", zarvo::parla::video_device_changed{{"Cam", "cam"}},
         "Video device changed: Cam"},
        {"timeout", zarvo::parla::audio_device_timeout_failure{}, ""},
    };
    // Atomic because the handlers count on the SDK thread while the test thread reads.
    std::atomic<int> calls{0};
    std::atomic<int> after_the_line{0};
    // Keeps the registrations for the whole test. The handlers refer to the counters, which are
    // declared earlier and so are destroyed later.
    std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>> connections;
    for (const device_event_case& each : cases) {
        // Visiting gives each event its static type, which selects the handler type to register.
        // For the camera error the branch is discarded at compile time, so the registration call
        // is not instantiated for that type.
        std::visit(
            [&](const auto& event) {
                using E = std::decay_t<decltype(event)>;
                // Camera errors have no registration.
                if constexpr (!std::is_same_v<E, zarvo::parla::video_device_error>) {
                    // Copied into the handler by value, since this local ends with the visit and
                    // the handler runs later.
                    const std::string line = each.manager_line;
                    zarvo::parla::event_handler<E> handler = [&, line](const E&) {
                        // Tests at the moment of the call whether the manager's line is already
                        // there. The timeout has no line and counts at once.
                        if (line.empty() || log.contains(line)) {
                            ++after_the_line;
                        }
                        // Counted last, because the test waits on this number; by the time it
                        // moves, the other counter is up to date.
                        ++calls;
                    };
                    connections.push_back(
                        parla_test::connected(devices().add_event_handler(std::move(handler))));
                }
            },
            each.event);
    }
    for (const device_event_case& each : cases) {
        SCOPED_TRACE(each.name);
        // Events go out one at a time, each waiting for exactly one more call, so two handlers run
        // for one event would not go unnoticed.
        const int before = calls;
        ASSERT_TRUE(controls::fire(each.event));
        ASSERT_TRUE(parla_test::wait_until([&] { return calls == before + 1; }));
    }
    // Equal to the number of rows only if every handler found its line already written.
    EXPECT_EQ(after_the_line, static_cast<int>(std::size(cases)));
}

TEST_F(DeviceEvents, TheTimeoutAndTheCameraErrorLeaveTheManagerAlone) {
    fire(zarvo::parla::audio_device_changed{hmx_device("Mic", "mic", 1), false, 1});
    fire(zarvo::parla::video_device_changed{{"Cam", "cam"}});
    // Fetches the list once so that the service has it. The same query after the two events must
    // not reach the engine again, which leaves the engine's call count at 1.
    value_of(devices().get_audio_devices());
    // Counted after the two changes above, which write lines of their own.
    const std::size_t lines = manager_lines();

    fire(zarvo::parla::audio_device_timeout_failure{});
    fire(zarvo::parla::video_device_error{"cam", "Cam", "broken", 5});
    EXPECT_EQ(current_input(), "mic");
    EXPECT_EQ(value_of(devices().get_current_video_device())->unique_id, "cam");
    value_of(devices().get_audio_devices());
    EXPECT_EQ(controls::calls(engine_call::get_audio_devices).size(), 1u) << "the list stays valid";
    EXPECT_EQ(manager_lines(), lines) << "the manager logs neither";
    // Nothing in the library listens to camera errors, and the application cannot.
    EXPECT_EQ((lib_->handlers_of<nuvik::device_notifier, zarvo::parla::video_device_error>()), 0u);
    // This test registers no application handler, so the timeout has no listener either. The extra
    // parentheses keep the comma between the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(
        (lib_->handlers_of<nuvik::device_notifier, zarvo::parla::audio_device_timeout_failure>()),
        0u);
}

}  // namespace
