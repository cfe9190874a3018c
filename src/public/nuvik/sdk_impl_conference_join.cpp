// Joining and listening: the checks, the registration of an unknown conference id, the joining
// step, the joined step and the error branch of a join.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/async/async_result_finalizer.hpp"
#include "internal/nuvik/common/secret.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "public/nuvik/sdk_impl_conference_commands.hpp"
#include "zarvo/parla/exception.hpp"

namespace zarvo::parla {

namespace {

std::optional<nuvik::secret<std::string>> as_secret(const std::optional<std::string>& token) {
    if (!token) {
        return std::nullopt;
    }
    return nuvik::secret<std::string>(*token);
}

/// Runs one media setter of the error branch; a refusal (the object is not idle) is logged so
/// that the branch still announces the error and ends the current conference.
template <class F>
void detach_logged(const char* what, F&& setter) noexcept {
    try {
        setter();
    } catch (...) {
        NUVIK_LOG_WARNING << "Detaching the " << what
                          << " after a failed join failed: " << std::current_exception();
    }
}

}  // namespace

service_result<conference_info> sdk_impl::join(const conference_info& conference,
                                               const join_options& options) {
    nuvik::JoinConferenceCommand command = make_join_command(options);
    return post([this, conference, command = std::move(command),
                 token = options.connection.conference_access_token]() mutable {
        return join_internal(conference, command, std::move(token));
    });
}

service_result<conference_info> sdk_impl::listen(const conference_info& conference,
                                                 const listen_options& options) {
    nuvik::JoinConferenceCommand command = make_listen_command(options);
    return post([this, conference, command = std::move(command),
                 token = options.connection.conference_access_token]() mutable {
        return join_internal(conference, command, std::move(token));
    });
}

nuvik::async_result<conference_info> sdk_impl::create_conference_by_id(
    const std::string& conference_id, const std::optional<std::string>& access_token) {
    nuvik::session& session = conference_session();
    announce_conference_status(conference_status::creating, std::string());
    return create_conference_internal(
        session, session.create_conference(conference_id, as_secret(access_token)));
}

nuvik::async_result<conference_info> sdk_impl::join_internal(
    const conference_info& conference, const nuvik::JoinConferenceCommand& command,
    std::optional<std::string>&& access_token) {
    if (session_state_ != services::session::state::open) {
        throw services::session::state_exception(session_state_, services::session::state::open);
    }
    if (session_closing_) {
        // Refused like a closed session: a conference made now would outlive the session.
        throw session_exception("Session is closing");
    }
    if (conference.id.empty()) {
        throw conference_exception("No Conference Id");
    }
    if (current_conference_) {
        throw conference_exception("Conference " + current_conference_->id + " already running");
    }
    if (access_token && access_token->empty()) {
        access_token.reset();
    }

    nuvik::async_result<void> registered;
    if (conferences_.count(conference.id) == 0) {
        registered =
            create_conference_by_id(conference.id, access_token).then([](conference_info&&) {});
    } else {
        registered = nuvik::make_resolved<void>();
    }

    const bool listener = command.user.type == participant_type::listener;
    return std::move(registered)
        .then([this, conference, command,
               token = std::move(access_token)]() mutable -> nuvik::async_result<void> {
            current_conference_ = conference;
            nuvik::conference& object = *get_current_conference_internal();
            if (!object.alias().empty()) {
                current_conference_->alias = object.alias();
            }
            set_current_conference_state(conference_status::joining);
            object.set_audio_sink(audio_sink_);
            object.set_audio_source(audio_source_);
            object.set_encoded_video_sink(encoded_video_sink_);
            object.update_conference_access_token(as_secret(token));
            return object.join(command);
        })
        .then([this, listener]() -> nuvik::async_result<void> {
            // The service may have ended the conference while the object joined.
            nuvik::conference& object = *get_current_conference_internal();
            if (!current_conference_->alias) {
                current_conference_->alias = object.alias();
            }
            current_conference_->spatial_audio_style = object.spatial_audio_style();
            set_current_conference_state(conference_status::joined);

            // Neither plug-in undoes the join: the conference is joined with live media, so a
            // refusal is logged and the join still resolves.
            nuvik::async_result_accumulator steps;
            steps.add(
                object.set_video_sink(video_sink_).consume_errors([](std::exception_ptr&& error) {
                    NUVIK_LOG_ERROR << "Setting the video sink failed: " << error;
                }));
            if (!listener) {
                steps.add(object.set_audio_capture_mode(media().get_audio_capture_mode())
                              .consume_errors([](std::exception_ptr&& error) {
                                  NUVIK_LOG_ERROR << " Audio Processing failed: " << error;
                              }));
            }
            return std::move(steps).forward();
        })
        .then(
            [this]() -> conference_info {
                get_current_conference_internal();
                return *current_conference_;
            },
            [this](std::exception_ptr&&) { end_failed_join(); });
}

void sdk_impl::end_failed_join() noexcept {
    if (!current_conference_ || current_conference_->status == conference_status::leaving ||
        current_conference_->status == conference_status::left) {
        // A leave, or the service's end of the conference, is handling it.
        return;
    }
    const auto found = get_current_conference_iterator();
    if (found != conferences_.end() && found->second) {
        nuvik::conference& object = *found->second;
        detach_logged("video sink", [&object] {
            // Refused unless the object is joined; nobody waits for it.
            nuvik::async_result_finalizer<nuvik::async_result, void>{
                object.set_video_sink(nullptr)};
        });
        detach_logged("encoded video sink", [&object] { object.set_encoded_video_sink(nullptr); });
        detach_logged("audio sink", [&object] { object.set_audio_sink(nullptr); });
        detach_logged("audio source", [&object] { object.set_audio_source(nullptr); });
    }
    try {
        set_current_conference_state(conference_status::error);
    } catch (...) {
        // There is a current conference: only the copy of its id can throw.
    }
    current_conference_.reset();
}

}  // namespace zarvo::parla
