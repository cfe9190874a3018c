#pragma once

#include <optional>
#include <string>

#include "internal/async/async_destructible.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/common/secret.hpp"
#include "internal/nuvik/components/invitation_manager.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace nuvik {

class conference_test_access;
class media_factory;

/// One conference of a session, made and unmade by the session (session.hpp): it keeps what
/// names the conference (its id, alias and is-new flag), the local user id, and the builder of
/// its requests, a child of the session's that carries "X-conf-access-token" while a conference
/// access token is known. Joining, leaving and the in-call operations come with the conference
/// engine behind this same interface. Used on the SDK thread only.
///
/// It is held through `async_destructible_ptr` and must be destroyed before its session, whose
/// builder its own refers to.
class conference : public async_destructible<conference> {
public:
    /// An idle conference for `conference_id` of the local user `user_id`.
    conference(task_queue& queue, rest_api_socket& rest_socket, media_factory& media,
               internal_notifier& notifier, invitation_manager& invitations,
               http_conf&& request_builder, const std::string& user_id,
               const std::string& conference_id, const std::string& alias, bool is_new);
    /// Removes every handler registered under this object's address and the conference access
    /// tokens the service refused for this conference.
    ~conference();

    conference(const conference&) = delete;
    conference& operator=(const conference&) = delete;

    /// The first phase of the teardown; completes at once while the conference holds no media
    /// and no calls in flight.
    async_result<void> prepare_destruction();

    const std::string& conference_id() const noexcept { return conference_id_; }
    const std::string& alias() const noexcept { return alias_; }
    /// Whether the service created the conference for the request that made this object.
    bool is_new() const noexcept { return is_new_; }

    /// Applies `token` with `set_conference_access_token`; an empty optional changes nothing.
    void update_conference_access_token(std::optional<secret<std::string>>&& token);

    /// Keeps `token` (callers pass a present one): a non-empty value becomes the
    /// "X-conf-access-token" of every request built from now on, an empty one removes it.
    void set_conference_access_token(std::optional<secret<std::string>>&& token);

    // The in-call media controls that the public audio and video services call on the joined
    // conference. Until the conference engine builds them, each fails with
    // `zarvo::parla::conference_exception` "conference::<operation> is not available yet".
    async_result<void> start_audio();
    async_result<void> stop_audio();
    async_result<void> start_video();
    async_result<void> stop_video();
    async_result<void> set_remote_audio(const std::string& participant_id, bool start);
    async_result<void> set_video_sink(zarvo::parla::video_sink* sink);
    async_result<void> set_audio_capture_mode(zarvo::parla::internal::audio_capture_mode mode);

private:
    friend class conference_test_access;

    task_queue& queue_;
    rest_api_socket& rest_socket_;
    media_factory& media_factory_;
    internal_notifier& notifier_;
    invitation_manager& invitations_;
    http_conf request_builder_;
    const std::string user_id_;
    const std::string conference_id_;
    std::string alias_;
    std::optional<secret<std::string>> access_token_;
    const bool is_new_;
};

}  // namespace nuvik
