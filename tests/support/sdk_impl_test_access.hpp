#pragma once

#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/invitation_manager.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/conference_info.hpp"

namespace zarvo::parla {

/// The tests' way into the library object's session and conference state, named as its friend.
/// Two kinds of members: those that return a reference are for the SDK thread only (run them
/// inside run_on with the object's queue); the others run their work on the SDK thread and
/// return once it has run, so they are called from the test's own thread.
class sdk_impl_test_access {
public:
    using conference_map =
        std::unordered_map<std::string, nuvik::async_destructible_ptr<nuvik::conference>>;

    // On the SDK thread.

    /// The open session; empty while none is open.
    static nuvik::async_destructible_ptr<nuvik::session>& session(sdk_impl& impl) {
        return impl.session_;
    }
    /// The conferences the library holds, by conference id.
    static conference_map& conferences(sdk_impl& impl) { return impl.conferences_; }
    /// The current conference; empty while there is none.
    static std::optional<conference_info>& current_conference(sdk_impl& impl) {
        return impl.current_conference_;
    }

    // From the test's thread.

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

/// A conference object of no session, for the map of a library object that has none, built on
/// the SDK thread over the library's own queue, REST socket, media factory and internal
/// notifier, with a builder below the session factory's and `invitations`, which must outlive
/// it. Destroy it before the library object (`sdk_impl_test_access::destroy_conferences`).
inline nuvik::async_destructible_ptr<nuvik::conference> make_stand_alone_conference(
    zarvo::parla::sdk_impl& impl, nuvik::invitation_manager& invitations,
    const std::string& conference_id) {
    return run_on(impl.queue(), [&] {
        return nuvik::conference::async_destructible_base_do_create(
            impl.queue(), impl.session_factory()->rest_socket(), *impl.media_factory(),
            *impl.internal_notifier(), invitations,
            nuvik::http_conf(impl.session_factory()->request_builder()), std::string("local-user"),
            conference_id, std::string(), false);
    });
}

}  // namespace parla_test
