// Engine callbacks reach the internal notifier's handlers on the SDK thread, in the order they
// were made, and not after their listener is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/media/mt_device_listener.hpp"
#include "internal/nuvik/media/mt_listener.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "zarvo/parla/media_engine.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
namespace internal = zarvo::parla::internal;
namespace controls = zarvo::parla::internal::testing;
using zarvo::parla::audio_track_added;
using zarvo::parla::audio_track_removed;
using zarvo::parla::video_track_added;
using zarvo::parla::video_track_removed;

using nuvik::internal_notifier;
using nuvik::mt_listener;

// The engine's session events fill internal slots 18 to 26, in the listener's order.
static_assert(internal_notifier::slot_of<internal::session_created>() == 18);
// Each assertion pins one event type to its number at compile time, so reordering the notifier's
// event list stops this file from building instead of sending events to the wrong handlers.
static_assert(internal_notifier::slot_of<internal::ice_gathering_complete>() == 19);
static_assert(internal_notifier::slot_of<internal::session_error>() == 20);
static_assert(internal_notifier::slot_of<video_track_removed>() == 21);
static_assert(internal_notifier::slot_of<video_track_added>() == 22);
static_assert(internal_notifier::slot_of<audio_track_removed>() == 23);
static_assert(internal_notifier::slot_of<audio_track_added>() == 24);
static_assert(internal_notifier::slot_of<internal::hmx_error>() == 25);
static_assert(internal_notifier::slot_of<internal::peer_connection_status_changed>() == 26);

/// Runs `work` on the SDK thread and waits for it.
template <class F>
void on_sdk_thread(nuvik::task_queue& queue, F&& work) {
    // The promise lives on this stack frame and the task refers to it, which holds because the
    // wait below does not return before the task has set it. Never call this from the SDK thread:
    // the task could not start while that thread waits for it.
    std::promise<void> done;
    queue.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

/// Waits until the SDK queue has run everything posted before.
void drain(nuvik::task_queue& queue) {
    // An empty task is enough, because it is queued last. It covers only what was posted before
    // this call, so a test joins its engine thread first.
    on_sdk_thread(queue, [] {});
}

// The tests play the engine: they call the bridge's handle_event from the test thread or from a
// thread of their own, then drain the queue before they look at what the handlers stored. The
// stored vectors need no lock, because handlers write them on the SDK thread and the drain comes
// before the reads.
class EngineEventBridge : public ::testing::Test {
protected:
    void SetUp() override {
        sdk_queue = nuvik::task_queue::create("nuviksdk");
        // Notifier and bridge are built on the SDK thread, notifier first because the bridge is
        // constructed from it. The wait makes both pointers ready to use once SetUp returns.
        on_sdk_thread(*sdk_queue, [&] {
            notifier = std::make_unique<internal_notifier>(*sdk_queue);
            bridge = std::make_unique<mt_listener>(*sdk_queue, *notifier);
        });
    }

    void TearDown() override {
        on_sdk_thread(*sdk_queue, [&] {
            // The bridge goes before the notifier it delivers to. A test may already have reset
            // the bridge; resetting it again does nothing.
            bridge.reset();
            notifier.reset();
        });
        sdk_queue.reset();
    }

    /// Records, on the SDK thread, every event of type E with whether it came on that thread.
    template <class E>
    void record(std::vector<E>& into, std::atomic<int>* off_thread = nullptr) {
        // Waiting for the registration means that an event made right after record() returns
        // already finds its handler.
        on_sdk_thread(*sdk_queue, [&] {
            notifier->get<E>().add_handler(&into, [this, &into, off_thread](const E& event) {
                // A wrong thread is counted here and checked later by the test. The counter is
                // atomic because the increment happens just when the handler is not on its
                // expected thread.
                if (off_thread != nullptr && !sdk_queue->is_current()) {
                    ++*off_thread;
                }
                into.push_back(event);
            });
        });
    }

    /// Logs `name` for every event of type E (SDK thread).
    template <class E>
    void hear(std::vector<std::string>& heard, const char* name) {
        // Unlike record(), this posts no task, so it has to be called from inside one. The name is
        // kept as a bare pointer, which string literals satisfy.
        notifier->get<E>().add_handler(&heard,
                                       [&heard, name](const E&) { heard.emplace_back(name); });
    }

    std::unique_ptr<nuvik::task_queue> sdk_queue;
    std::unique_ptr<internal_notifier> notifier;
    std::unique_ptr<mt_listener> bridge;
};

TEST_F(EngineEventBridge, TrackEventFromAnEngineThreadReachesTheSdkThreadWhole) {
    std::vector<video_track_added> added;
    std::atomic<int> off_thread{0};
    record(added, &off_thread);

    video_track_added event;
    event.participant_id = "alice";
    event.stream_id = "stream";
    event.track_id = "track";
    event.label = "camera";
    event.is_remote = true;
    event.is_screenshare = false;
    event.is_active = true;
    // The copy supplies the rvalue that handle_event takes and leaves the original untouched. The
    // reference to it stays valid because the thread is joined within the test.
    std::thread engine([&] { bridge->handle_event(video_track_added(event)); });
    // The join has to come before the drain. Otherwise the drain's empty task could be queued
    // ahead of the delivery, and the vector would still be empty when checked.
    engine.join();
    drain(*sdk_queue);

    // A fatal check, since the lines below index the first element.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(off_thread, 0);
    EXPECT_EQ(added[0].participant_id, "alice");
    EXPECT_EQ(added[0].stream_id, "stream");
    EXPECT_EQ(added[0].track_id, "track");
    EXPECT_EQ(added[0].label, "camera");
    EXPECT_TRUE(added[0].is_remote);
    EXPECT_FALSE(added[0].is_screenshare);
    EXPECT_TRUE(added[0].is_active);
}

// Callbacks made one after the other on one engine thread arrive in that order, also across
// event types.
TEST_F(EngineEventBridge, KeepsTheOrderOfOneEngineThread) {
    std::vector<std::string> order;
    on_sdk_thread(*sdk_queue, [&] {
        // Both handlers append to one vector, with the sign telling the types apart, so a swap
        // between an added and a removed event shows up as well as one within a type.
        notifier->get<audio_track_added>().add_handler(
            &order, [&order](const audio_track_added& e) { order.push_back("+" + e.track_id); });
        notifier->get<audio_track_removed>().add_handler(
            &order, [&order](const audio_track_removed& e) { order.push_back("-" + e.track_id); });
    });
    std::vector<std::string> expected;
    std::thread engine([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string id = std::to_string(i);
            // Every third event is a removal, so the expected list begins -0, +1, +2, -3 and the
            // type changes throughout the 200 events.
            if (i % 3 == 0) {
                audio_track_removed removed;
                removed.track_id = id;
                bridge->handle_event(std::move(removed));
                // The expected entry is built from the local id, because the event's own track_id
                // has been moved away by now. Only the engine thread writes this list, and the
                // test reads it after the join.
                expected.push_back("-" + id);
            } else {
                audio_track_added added;
                added.track_id = id;
                bridge->handle_event(std::move(added));
                expected.push_back("+" + id);
            }
        }
    });
    engine.join();
    drain(*sdk_queue);
    EXPECT_EQ(order, expected);
}

TEST_F(EngineEventBridge, ThrowingHandlerDoesNotStopTheNextOne) {
    std::vector<std::string> seen;
    on_sdk_thread(*sdk_queue, [&] {
        // This handler throws for each event and stores nothing, so whatever ends up in the vector
        // came from the handler registered after it.
        notifier->get<internal::hmx_error>().add_handler(
            &seen, [](const internal::hmx_error&) { throw std::runtime_error("first"); });
        notifier->get<internal::hmx_error>().add_handler(
            sdk_queue.get(),
            [&seen](const internal::hmx_error& e) { seen.push_back(e.description); });
    });
    bridge->handle_event(internal::hmx_error{"pc", "codec"});
    // The second event shows that the exception harmed neither the handler list nor the queue:
    // both "codec" and "again" must arrive.
    bridge->handle_event(internal::hmx_error{"pc", "again"});
    drain(*sdk_queue);
    EXPECT_EQ(seen, (std::vector<std::string>{"codec", "again"}));
}

// The candidates travel by move: the handler sees the very buffer the engine filled.
TEST_F(EngineEventBridge, MovesCandidatesWithoutCopying) {
    std::vector<internal::ice_gathering_complete> gathered;
    // record() stores copies, whose candidates have buffers of their own. The address therefore
    // has to be taken by a separate handler, from the event it is passed.
    record(gathered);
    std::vector<const void*> buffers;
    on_sdk_thread(*sdk_queue, [&] {
        notifier->get<internal::ice_gathering_complete>().add_handler(
            &buffers, [&buffers](const internal::ice_gathering_complete& e) {
                buffers.push_back(e.candidates.data());
            });
    });

    internal::ice_gathering_complete event{"pc", {{"0", 0, "candidate:1 1 udp 1 a 1 typ host"}}};
    // Taken before the move. Moving the list hands over its allocation, so the handler must see
    // this same address, while a copy on the way would show another. The pointer is only compared,
    // never read through.
    const void* filled = event.candidates.data();
    bridge->handle_event(std::move(event));
    bridge->handle_event(internal::ice_gathering_complete{"pc", {}});  // none gathered
    drain(*sdk_queue);

    ASSERT_EQ(gathered.size(), 2u);
    EXPECT_EQ(gathered[0].candidates.size(), 1u);
    EXPECT_TRUE(gathered[1].candidates.empty());
    // The event without candidates is delivered too, but its address is not compared, as an empty
    // list need not have a meaningful one.
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0], filled);
}

// A delivery still queued when the listener goes reaches no handler.
TEST_F(EngineEventBridge, DeliveryQueuedAtDestructionIsDropped) {
    std::vector<internal::session_error> errors;
    record(errors);

    std::promise<void> posted;
    std::shared_future<void> posted_signal = posted.get_future().share();
    // This task holds the SDK thread until the event has been queued, which fixes the order: the
    // bridge is reset first, and only then does the delivery get its turn. Without the gate the
    // delivery could run before the reset and reach the handler.
    sdk_queue->post([&, posted_signal] {
        posted_signal.wait();
        bridge.reset();  // the error's delivery waits behind this task
    });
    // Using the bridge from the test thread is fine here, because the task that resets it cannot
    // pass its wait until the promise is set on the next line.
    bridge->handle_event(internal::session_error{"pc", "lost", internal::session_error::failed});
    posted.set_value();
    // The drain's task is queued behind the delivery, so an empty vector means that it was
    // dropped, not that it is still waiting.
    drain(*sdk_queue);
    EXPECT_TRUE(errors.empty());
}

// Device events reach the device notifier's handlers in the order the engine made them, across
// slots; those still queued when the listener goes reach no one.
TEST(DeviceEventBridge, KeepsTheOrderAndDropsWhatIsQueuedWhenTheListenerGoes) {
    std::unique_ptr<nuvik::task_queue> sdk_queue = nuvik::task_queue::create("nuviksdk");
    std::unique_ptr<nuvik::device_notifier> devices;
    std::unique_ptr<nuvik::mt_device_listener> bridge;
    std::vector<std::string> seen;  // SDK thread only
    on_sdk_thread(*sdk_queue, [&] {
        devices = std::make_unique<nuvik::device_notifier>(*sdk_queue);
        bridge = std::make_unique<nuvik::mt_device_listener>(*sdk_queue, *devices);
        // The handlers store the uid, which is the second constructor argument: "a" and not "A".
        // Only two device event types get a handler.
        devices->get<zarvo::parla::audio_device_added>().add_handler(
            &seen,
            [&](const zarvo::parla::audio_device_added& e) { seen.push_back(e.device.uid()); });
        devices->get<zarvo::parla::video_device_removed>().add_handler(
            &seen, [&](const zarvo::parla::video_device_removed& e) { seen.push_back(e.uid); });
    });
    bridge->handle_event(zarvo::parla::audio_device_added{zarvo::parla::hmx_device("A", "a", 1)});
    bridge->handle_event(zarvo::parla::video_device_removed{"b"});
    // Nobody listens to this type, so the stored list goes straight from "b" to "d".
    bridge->handle_event(zarvo::parla::video_device_error{"c", "C", "broken", 1});
    bridge->handle_event(zarvo::parla::audio_device_added{zarvo::parla::hmx_device("D", "d", 1)});
    // The first three stored events must be delivered before the bridge is reset below, or they
    // would be dropped along with the late one.
    drain(*sdk_queue);

    std::promise<void> posted;
    std::shared_future<void> posted_signal = posted.get_future().share();
    sdk_queue->post([&, posted_signal] {
        posted_signal.wait();
        bridge.reset();  // the next event's delivery waits behind this task
    });
    bridge->handle_event(zarvo::parla::video_device_removed{"late"});
    posted.set_value();
    // The check runs as a task behind the late delivery, so "late" would already be in the vector
    // had it got through. The notifier is also destroyed here, on its own thread and after the
    // bridge.
    on_sdk_thread(*sdk_queue, [&] {
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d"}));
        devices.reset();
    });
}

// Slots nobody listens to take their events: none reaches another of the engine's slots, and
// what follows them is still delivered.
TEST_F(EngineEventBridge, EventsOfEmptySlotsReachNoOtherSlot) {
    std::vector<std::string> heard;  // SDK thread only
    on_sdk_thread(*sdk_queue, [&] {
        hear<internal::ice_gathering_complete>(heard, "ice_gathering_complete");
        hear<internal::session_error>(heard, "session_error");
        hear<video_track_removed>(heard, "video_track_removed");
        hear<video_track_added>(heard, "video_track_added");
        hear<audio_track_removed>(heard, "audio_track_removed");
        hear<audio_track_added>(heard, "audio_track_added");
        hear<internal::hmx_error>(heard, "hmx_error");
    });
    // The two types without a handler are the first and last of the engine's block, slots 18 and
    // 26. An event filed one slot too far inside the block would be heard by slot 19 or 25.
    bridge->handle_event(internal::session_created{"pc"});
    bridge->handle_event(internal::peer_connection_status_changed{
        "pc", internal::peer_connection_status_changed::connected});
    bridge->handle_event(internal::hmx_error{"pc", "after them"});
    drain(*sdk_queue);
    EXPECT_EQ(heard, std::vector<std::string>{"hmx_error"});
}

// With the engine itself: a negotiation run on a media thread reports its tracks and its
// gathered candidates to the SDK thread.
TEST_F(EngineEventBridge, CarriesTheEnginesOwnCallbacks) {
    controls::reset();
    std::vector<audio_track_added> tracks;
    std::vector<internal::ice_gathering_complete> gathered;
    std::atomic<int> off_thread{0};
    record(tracks, &off_thread);
    record(gathered, &off_thread);
    std::promise<void> gathering_delivered;
    on_sdk_thread(*sdk_queue, [&] {
        // The promise can be set only once, which fits the single gathering event the test
        // expects.
        notifier->get<internal::ice_gathering_complete>().add_handler(
            &gathering_delivered,
            [&](const internal::ice_gathering_complete&) { gathering_delivered.set_value(); });
    });

    // Creating the engine core takes a device listener. This one ignores every device event, as
    // only the session events matter here.
    struct no_devices : internal::media_engine_base::device_listener {
        void handle_event(zarvo::parla::audio_device_added&&) override {}
        void handle_event(zarvo::parla::audio_device_removed&&) override {}
        void handle_event(zarvo::parla::audio_device_changed&&) override {}
        void handle_event(zarvo::parla::audio_device_timeout_failure&&) override {}
        void handle_event(zarvo::parla::video_device_added&&) override {}
        void handle_event(zarvo::parla::video_device_removed&&) override {}
        void handle_event(zarvo::parla::video_device_changed&&) override {}
        void handle_event(zarvo::parla::video_device_error&&) override {}
    } devices;
    // The offer has a single audio section. Its msid line names the stream "alice", which the test
    // expects back as the track's participant_id.
    const std::string offer =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendrecv\r\n"
        "a=msid:alice alice-audio\r\na=rtpmap:111 opus/48000/2\r\n";
    // Core and engine are locals of this thread, so they are created, used and destroyed on it,
    // the engine before the core. The device listener and the bridge outlive both because the
    // thread is joined below.
    std::thread media([&] {
        auto core = internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
        auto engine = internal::media_engine::create(core, *bridge, "me", true, false);
        engine->create_peer_connection(false);
        // The offer has to be in place before the answer is created, because an answer responds to
        // a remote description.
        engine->set_remote_description(0, "offer", offer);
        engine->set_local_media(false, true);
        engine->add_ice_candidates({});
        engine->create_answer();
        // Keeps the engine alive until the candidates have reached the SDK thread, for two seconds
        // at most. The result is ignored: after a timeout the size check on the gathered events
        // reports the failure.
        gathering_delivered.get_future().wait_for(2s);
    });
    media.join();  // the engine instance and its threads are gone
    drain(*sdk_queue);

    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].participant_id, "alice");
    ASSERT_EQ(gathered.size(), 1u);
    EXPECT_EQ(gathered[0].candidates.size(), 1u);
    EXPECT_EQ(off_thread, 0);
}

}  // namespace
