// The media I/O service stores the application's sinks and source for the next joins, and
// refuses a change while the current conference is joined.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/media_services_fixture.hpp"
#include "zarvo/parla/services/media_io.hpp"

namespace {

namespace controls = zarvo::parla::internal::testing;
using parla_test::outcome_text;
using parla_test::stand_in;
using stored_media = zarvo::parla::sdk_impl_test_access::stored_media;

class MediaIoService : public parla_test::media_services_test {
protected:
    zarvo::parla::services::media_io& media_io() { return library().media_io(); }
};

TEST_F(MediaIoService, StoresItsPointerUnlessTheCurrentConferenceIsJoined) {
    struct operation {
        const char* name;
        // Taking a plain number lets one loop drive all three setters, since each row makes its
        // own pointer type from it.
        std::function<zarvo::parla::service_result<void>(std::uintptr_t)> set;
        std::function<const void*(const stored_media&)> stored;
        const char* refusal;
    };
    // Each row pairs a setter with the one stored field it must change and with its own refusal
    // text. The texts are compared exactly, so the two audio rows keep the double space after
    // "set".
    const operation operations[] = {
        {"encoded video sink",
         [this](std::uintptr_t n) {
             return media_io().set_encoded_video_sink(
                 stand_in<zarvo::parla::video_sink_encoded>(n));
         },
         [](const stored_media& m) -> const void* { return m.encoded_video_sink; },
         "Cannot set Encoded Video Sink when conference is active!"},
        {"audio sink",
         [this](std::uintptr_t n) {
             return media_io().set_audio_sink(stand_in<zarvo::parla::audio_sink>(n));
         },
         [](const stored_media& m) -> const void* { return m.sink; },
         "Cannot set  Audio Sink when conference is active!"},
        {"audio source",
         [this](std::uintptr_t n) {
             return media_io().set_audio_source(stand_in<zarvo::parla::audio_source>(n));
         },
         [](const stored_media& m) -> const void* { return m.source; },
         "Cannot set  Audio Source when conference is active!"},
    };
    const std::optional<zarvo::parla::conference_status> situations[] = {
        std::nullopt, status::joining, status::joined, status::leaving};
    for (const operation& each : operations) {
        // Starts again at 0 for each operation, because the three fields are stored independently.
        std::uintptr_t last_stored = 0;
        for (const auto& current : situations) {
            SCOPED_TRACE(std::string(each.name) + ", status " +
                         (current ? std::to_string(static_cast<int>(*current)) : "none"));
            if (current) {
                enter_conference(*current);
            }
            // An empty optional never equals a status, so having no conference counts as not
            // joined.
            const bool refused = current == status::joined;
            // Every offer differs from what is stored, so a refused call that stored anyway would
            // show. The offers run 1 (none), 2 (joining), 3 (joined, refused, the field stays at
            // 2) and 3 again (leaving, stored).
            const std::uintptr_t offered = last_stored + 1;
            EXPECT_EQ(outcome_text(each.set(offered)), refused ? each.refusal : "done");
            if (!refused) {
                last_stored = offered;
            }
            // Read back after a refusal too, where the earlier pointer must still be there. Both
            // sides are compared as untyped addresses, which lets one check serve three pointer
            // types.
            EXPECT_EQ(each.stored(access::stored_media_of(impl())),
                      static_cast<const void*>(stand_in<char>(last_stored)));
            // Runs in the pass without a conference as well, and returns the fixture to that state
            // for the next situation and for the null checks below.
            leave_conference();
        }
        // Null clears, and the same pointer again is stored again.
        EXPECT_EQ(outcome_text(each.set(0)), "done");
        EXPECT_EQ(each.stored(access::stored_media_of(impl())), nullptr);
        EXPECT_EQ(outcome_text(each.set(0)), "done");
    }
    // Only these three were written; nothing reached the engine.
    EXPECT_EQ(access::stored_media_of(impl()).video, nullptr);
    EXPECT_TRUE(controls::calls().empty());
}

}  // namespace
