// The video service: the camera and the frame handler through the media factory, the joined
// conference's video beside it, the undo of a failed start, and the remote video sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/media_services_fixture.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/services/video.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
using controls::engine_call;
using parla_test::outcome_text;
using parla_test::stand_in;
using zarvo::parla::camera_device;
using zarvo::parla::video_frame_handler;

const camera_device virtual_camera{"Virtual Camera", "virtual-camera"};

std::exception_ptr engine_failure(const char* text) {
    return std::make_exception_ptr(zarvo::parla::internal::engine_error(text));
}

class VideoService : public parla_test::media_services_test {
protected:
    zarvo::parla::services::local_video& local() { return library().video().local(); }
    zarvo::parla::services::remote_video& remote() { return library().video().remote(); }

    video_frame_handler* const handler = stand_in<video_frame_handler>(1);
};

// Without a joined conference a start only configures the camera, on the media thread.
TEST_F(VideoService, AStartWithoutAJoinedConferenceConfiguresTheCameraOnly) {
    const std::optional<zarvo::parla::conference_status> situations[] = {
        std::nullopt, status::created, status::joining, status::leaving};
    for (const auto& current : situations) {
        SCOPED_TRACE(current ? std::to_string(static_cast<int>(*current)) : "none");
        controls::reset();
        if (current) {
            enter_conference(*current);
        }
        EXPECT_EQ(outcome_text(local().start(virtual_camera, handler)), "done");
        const std::vector<controls::call_record> calls = controls::calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].call, engine_call::set_video_frame_handler);
        EXPECT_EQ(calls[1].call, engine_call::set_camera);
        const std::thread::id sdk_thread =
            parla_test::run_on(impl().queue(), [] { return std::this_thread::get_id(); });
        EXPECT_EQ(calls[0].thread, calls[1].thread);
        EXPECT_NE(calls[0].thread, sdk_thread);
        EXPECT_NE(calls[0].thread, std::this_thread::get_id());
        const auto core = controls::core_state();
        EXPECT_EQ(core->camera_uid, "virtual-camera");
        EXPECT_EQ(static_cast<const void*>(core->frame_handler), static_cast<const void*>(handler));
        leave_conference();
    }
}

// Whatever failed, the camera is configured again without the handler before the start
// fails; its error is the one that failed last, or the reconfiguration's own.
TEST_F(VideoService, AFailedStartTakesTheHandlerAwayBeforeItFails) {
    struct case_row {
        const char* name;
        bool joined;
        bool camera_fails;
        bool reconfiguration_fails;
        const char* outcome;
    };
    const case_row rows[] = {
        {"the conference", true, false, false, "Operation canceled: not in conference"},
        {"the camera", false, true, false, "camera busy"},
        {"both: the camera last", true, true, false, "camera busy"},
        {"the camera, then the reconfiguration", false, true, true, "still busy"},
        {"the conference, then the reconfiguration", true, false, true, "still busy"},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        controls::reset();
        if (row.joined) {
            enter_conference(status::joined);
        }
        if (row.camera_fails) {
            controls::throw_on_next(engine_call::set_camera, engine_failure("camera busy"));
        } else if (row.reconfiguration_fails) {
            // A script without an error lets the first camera call pass.
            controls::throw_on_next(engine_call::set_camera, nullptr);
        }
        if (row.reconfiguration_fails) {
            controls::throw_on_next(engine_call::set_camera, engine_failure("still busy"));
        }
        EXPECT_EQ(outcome_text(local().start(virtual_camera, handler)), row.outcome);
        // All four calls were made before the failure arrived.
        const std::vector<controls::call_record> calls = controls::calls();
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].call, engine_call::set_video_frame_handler);
        EXPECT_EQ(calls[1].call, engine_call::set_camera);
        EXPECT_EQ(calls[2].call, engine_call::set_video_frame_handler);
        EXPECT_EQ(calls[3].call, engine_call::set_camera);
        EXPECT_NE(calls[0].arguments, calls[2].arguments) << "the second has no handler";
        EXPECT_EQ(calls[1].arguments, calls[3].arguments) << "the same camera";
        EXPECT_EQ(controls::core_state()->frame_handler, nullptr);
        leave_conference();
    }
}

// A start whose failure comes back only after a later start or a stop was issued leaves the
// camera and the handler to that later request: undoing its own would undo what the
// application was told runs.
TEST_F(VideoService, AStartThatFailsLateLeavesALaterStartOrStopInPlace) {
    const camera_device second_camera{"Second Camera", "second-camera"};
    video_frame_handler* const second_handler = stand_in<video_frame_handler>(2);
    struct case_row {
        const char* name;
        bool later_start;        // else a stop
        const char* camera_uid;  // null: the one selected before the failed start
        const video_frame_handler* frame_handler;
        std::size_t camera_calls;
    };
    const case_row rows[] = {
        {"a second start", true, "second-camera", second_handler, 2},
        {"a stop", false, nullptr, nullptr, 1},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        controls::reset();
        controls::set_cameras({virtual_camera, second_camera});
        const std::string selected_before = controls::core_state()->camera_uid;
        // The first start's calls wait in the engine until the later request is queued behind
        // them, so its failure comes back after that request was issued.
        controls::call_hold held = controls::hold_next(engine_call::set_video_frame_handler);
        controls::throw_on_next(engine_call::set_camera, engine_failure("camera busy"));
        auto first = local().start(virtual_camera, handler);
        ASSERT_TRUE(held.wait_until_reached(2000ms));
        auto later =
            row.later_start ? local().start(second_camera, second_handler) : local().stop();
        parla_test::run_on(impl().queue(), [] {});  // the later request's calls are queued
        held.release();

        EXPECT_EQ(outcome_text(std::move(later)), "done");
        EXPECT_EQ(outcome_text(std::move(first)), "camera busy");
        EXPECT_EQ(controls::calls(engine_call::set_camera).size(), row.camera_calls)
            << "the failed start selected its camera again";
        const auto core = controls::core_state();
        EXPECT_EQ(core->camera_uid, row.camera_uid ? row.camera_uid : selected_before);
        EXPECT_EQ(static_cast<const void*>(core->frame_handler),
                  static_cast<const void*>(row.frame_handler));
    }
}

TEST_F(VideoService, AStopTakesTheHandlerAwayEveryTimeAndUndoesNothing) {
    EXPECT_EQ(outcome_text(local().stop()), "done") << "without a start";
    enter_conference(status::joined);
    EXPECT_EQ(outcome_text(local().stop()), "Operation canceled: not in conference");
    const std::vector<controls::call_record> calls = controls::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call, engine_call::set_video_frame_handler);
    EXPECT_EQ(calls[1].call, engine_call::set_video_frame_handler);
    EXPECT_EQ(calls[0].arguments, calls[1].arguments);
    EXPECT_EQ(controls::core_state()->frame_handler, nullptr);
}

// The stored sink resolves at once, even joined; a new one is stored and handed to the joined
// conference, null like any other, and stays stored when the conference refuses it.
TEST_F(VideoService, TheRemoteVideoSinkIsStoredThenHandedToTheJoinedConference) {
    using zarvo::parla::video_sink;
    const auto stored = [this] { return access::stored_media_of(impl()).video; };
    // The conference object itself never joined, so it refuses with its state.
    const char* const refused = "Invalid conference state: 0, required: 3";
    EXPECT_EQ(outcome_text(remote().set_video_sink(nullptr)), "done") << "null is stored at first";
    EXPECT_EQ(outcome_text(remote().set_video_sink(stand_in<video_sink>(1))), "done");
    EXPECT_EQ(stored(), stand_in<video_sink>(1));

    enter_conference(status::joined);
    EXPECT_EQ(outcome_text(remote().set_video_sink(stand_in<video_sink>(1))), "done");
    EXPECT_EQ(outcome_text(remote().set_video_sink(nullptr)), refused);
    EXPECT_EQ(stored(), nullptr);
    EXPECT_EQ(outcome_text(remote().set_video_sink(nullptr)), "done");
    EXPECT_EQ(outcome_text(remote().set_video_sink(stand_in<video_sink>(2))), refused);
    EXPECT_EQ(stored(), stand_in<video_sink>(2));

    leave_conference();
    EXPECT_EQ(outcome_text(remote().set_video_sink(nullptr)), "done");
    EXPECT_EQ(stored(), nullptr);
    EXPECT_TRUE(controls::calls().empty()) << "the engine core is not asked";
}

// A start whose camera step fails while the library goes: its failure arrives once the
// shutdown has taken the media factory, and is reported as it was.
TEST_F(VideoService, AStartThatFailsWhileTheLibraryGoesReportsItsOwnError) {
    controls::call_hold held = controls::hold_next(engine_call::set_video_frame_handler);
    controls::throw_on_next(engine_call::set_camera, engine_failure("camera busy"));
    auto started = local().start(virtual_camera, handler);
    ASSERT_TRUE(held.wait_until_reached(2000ms));

    zarvo::parla::sdk_impl& object = impl();
    std::thread destroyer = destroy_in_background();
    ASSERT_TRUE(factory_taken(object));
    held.release();
    EXPECT_EQ(outcome_text(std::move(started)), "camera busy");
    destroyer.join();
    EXPECT_EQ(controls::calls(engine_call::set_video_frame_handler).size(), 1u);
}

}  // namespace
