// The start of local video over a main dispatch queue that is not served within the real
// second of the check, and over one that is served late but in time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/nuvik/media/main_dispatch_hook.hpp"
#include "support/media_services_fixture.hpp"
#include "zarvo/parla/services/video.hpp"

namespace {

using namespace std::chrono_literals;
namespace controls = zarvo::parla::internal::testing;
using behaviour = nuvik::main_dispatch_queue::behaviour;

/// The library object's main dispatch queue behaves as the parameter says.
class VideoStartMainLoop
    : public parla_test::media_services_test,
      public ::testing::WithParamInterface<nuvik::main_dispatch_queue::options> {
protected:
    void SetUp() override {
        nuvik::main_dispatch_hook::set(GetParam());
        media_services_test::SetUp();
        nuvik::main_dispatch_hook::clear();
    }
};

// Whatever the conference, a start that finds the main loop not served touches nothing.
TEST_P(VideoStartMainLoop, AStartFailsWhenTheMainLoopIsNotServedInTime) {
    const nuvik::main_dispatch_queue::options choice = GetParam();
    const bool in_time = choice.mode == behaviour::late && choice.late_by < 1s;
    enter_conference(status::joined);
    const auto start = std::chrono::steady_clock::now();
    const std::string outcome = parla_test::outcome_text(library().video().local().start(
        {"Virtual Camera", "virtual-camera"},
        parla_test::stand_in<zarvo::parla::video_frame_handler>(1)));
    if (in_time) {
        EXPECT_EQ(outcome, "Operation canceled: not in conference") << "it went on";
        EXPECT_FALSE(controls::calls().empty());
    } else {
        EXPECT_EQ(outcome, "System Mainloop must be running for Video Support!");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_TRUE(controls::calls().empty()) << "the camera is untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queues, VideoStartMainLoop,
    ::testing::Values(nuvik::main_dispatch_queue::options{behaviour::never, 0ms},
                      nuvik::main_dispatch_queue::options{behaviour::late, 1500ms},
                      nuvik::main_dispatch_queue::options{behaviour::late, 200ms}),
    [](const ::testing::TestParamInfo<nuvik::main_dispatch_queue::options>& queue) {
        if (queue.param.mode == behaviour::never) {
            return std::string("NeverServed");
        }
        return queue.param.late_by < 1s ? std::string("ServedLateInTime")
                                        : std::string("ServedTooLate");
    });

}  // namespace
