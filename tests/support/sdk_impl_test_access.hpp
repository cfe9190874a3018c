#pragma once

#include <exception>
#include <string>
#include <utility>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/conference_info.hpp"

namespace zarvo::parla {

/// The tests' way into the library object's conference state. Every member runs its work on
/// the SDK thread and returns once it has run, so it is called from the test's own thread.
class sdk_impl_test_access {
public:
    /// Makes a conference record with `id` and `status` the current conference.
    static void set_current_conference(sdk_impl& impl, const std::string& id,
                                       conference_status status) {
        parla_test::run_on(impl.queue(), [&impl, &id, status] {
            conference_info current;
            current.id = id;
            current.status = status;
            impl.current_conference_ = std::move(current);
        });
    }

    /// Leaves the library object without a current conference.
    static void clear_current_conference(sdk_impl& impl) {
        parla_test::run_on(impl.queue(), [&impl] { impl.current_conference_.reset(); });
    }

    /// Puts `conference` into the conference map under `id`; the map owns it from then on. One
    /// already there under `id` is destroyed first.
    static void add_conference(sdk_impl& impl, const std::string& id,
                               nuvik::async_destructible_ptr<nuvik::conference>&& conference) {
        parla_test::run_on(impl.queue(), [&impl, &id, &conference] {
            nuvik::async_destructible_ptr<nuvik::conference>& entry = impl.conferences_[id];
            destroy(std::move(entry));
            entry = std::move(conference);
        });
    }

    /// Takes every conference out of the map and destroys it. For conferences a test put there
    /// itself: the library's shutdown hands its conferences to their session, and a test that
    /// opened none must take them away first.
    static void destroy_conferences(sdk_impl& impl) {
        parla_test::run_on(impl.queue(), [&impl] {
            for (auto& entry : impl.conferences_) {
                destroy(std::move(entry.second));
            }
            impl.conferences_.clear();
        });
    }

    /// The four media pointers the library object stores for the next joins.
    struct stored_media {
        audio_sink* sink = nullptr;
        video_sink_encoded* encoded_video_sink = nullptr;
        video_sink* video = nullptr;
        audio_source* source = nullptr;
    };

    static stored_media stored_media_of(sdk_impl& impl) {
        return parla_test::run_on(impl.queue(), [&impl] {
            return stored_media{impl.audio_sink_, impl.encoded_video_sink_, impl.video_sink_,
                                impl.audio_source_};
        });
    }

private:
    /// The conference's two-phase teardown, on the SDK thread; an empty pointer does nothing.
    static void destroy(nuvik::async_destructible_ptr<nuvik::conference>&& conference) {
        nuvik::async_destructible_deleter<nuvik::conference>::destroy(std::move(conference))
            .consume_errors([](std::exception_ptr&&) {});
    }
};

}  // namespace zarvo::parla

namespace parla_test {

/// A conference object of no session, for the map of a library object that has none. The
/// object has only its teardown and its media controls so far.
inline nuvik::async_destructible_ptr<nuvik::conference> make_stand_alone_conference() {
    return nuvik::conference::async_destructible_base_do_create();
}

}  // namespace parla_test
