#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/hmx_state_dump_sink.hpp"
#include "internal/nuvik/components/spatial_audio_manager.hpp"
#include "internal/nuvik/components/telemetry_stats_factory.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace nuvik {

/// What tests read and set inside a conference object, named as its friend. For the SDK thread
/// only.
class conference_test_access {
public:
    /// What `enter_state` gives the conference, in place of the join that comes later.
    struct setup {
        conference::State state = conference::joined;
        /// A media object from the library's media factory over the engine stand-in, sending
        /// nothing (so no permission is asked).
        bool media = true;
        bool hmx = false;
        /// The Opus byte of the engine's codec data.
        bool opus = false;
        /// A statistics factory over that media object (needs `media`).
        bool stats_factory = false;
        /// The factory's state-dump sink; an empty one: the telemetry wants no dump.
        hmx_state_dump_sink dump_sink;
        /// A spatial audio manager of the individual style.
        bool spatial_audio_manager = false;
    };

    /// The builder of the conference's requests, a child of its session's.
    static const http_conf& request_builder(const conference& c) { return c.request_builder_; }

    /// Puts `c`, idle and without media, into the state and with the members `wanted` names;
    /// completes once the media object exists. The conference's own shutdown releases what this
    /// gives it.
    static async_result<void> enter_state(conference& c, setup&& wanted) {
        async_result<void> media_made = make_resolved<void>();
        if (wanted.media) {
            media_made =
                c.media_factory_
                    .create_media(c.user_id_, zarvo::parla::internal::media_state{}, c.notifier_)
                    .then(
                        [&c](async_destructible_ptr<media>&& made) { c.media_ = std::move(made); });
        }
        return std::move(media_made).then([&c, wanted = std::move(wanted)]() mutable {
            c.state_ = wanted.state;
            c.hmx_ = wanted.hmx;
            c.opus_ = wanted.opus;
            if (wanted.stats_factory && c.media_) {
                c.stats_factory_ =
                    async_destructible<telemetry_stats_factory>::async_destructible_base_do_create(
                        *c.media_, c.participants_);
                c.stats_factory_->set_hmx_state_dump_sink(std::move(wanted.dump_sink));
            }
            if (wanted.spatial_audio_manager) {
                c.spatial_audio_manager_ =
                    async_destructible<spatial_audio_manager>::async_destructible_base_do_create(
                        zarvo::parla::spatial_audio_style::individual, c.user_id_, c.conference_id_,
                        c.queue_, c.rest_socket_, c.notifier_, c.participants_, c.request_builder_);
            }
        });
    }

    /// Sets the state alone.
    static void set_state(conference& c, conference::State state) { c.state_ = state; }
    static conference::State state(const conference& c) { return c.state_; }

    static media* media_of(const conference& c) { return c.media_.get(); }
    static bool has_stats_factory(const conference& c) { return c.stats_factory_ != nullptr; }
    static bool has_spatial_audio_manager(const conference& c) {
        return c.spatial_audio_manager_ != nullptr;
    }
    static std::size_t participants(const conference& c) { return c.participants_.size(); }
    /// Adds a remote participant "ON_AIR" with audio, as its push would.
    static void add_participant(conference& c, const std::string& id) {
        ParticipantAdded push;
        push.conference_id = c.conference_id_;
        push.user_id = id;
        push.participantType = zarvo::parla::participant_type::user;
        push.status = zarvo::parla::participant_status::on_air;
        push.audio = true;
        c.participants_.insert_or_assign(id, participant_info(push, false));
    }
    /// Gives the held participant `id` the type `type`.
    static void set_participant_type(conference& c, const std::string& id,
                                     zarvo::parla::participant_type type) {
        c.participants_.at(id).type = type;
    }
    /// The level stored for participant `id`, which the conference holds.
    static float audio_level_of(const conference& c, const std::string& id) {
        return c.participants_.at(id).audio_level;
    }
    static std::size_t queued_leaves(const conference& c) { return c.queued_leaves_.size(); }
    /// Whether the service's end of the conference waits for the join in progress to end on it.
    static bool closed_remotely(const conference& c) { return c.closed_remotely_.has_value(); }
    static bool opus(const conference& c) { return c.opus_; }
    static bool hmx(const conference& c) { return c.hmx_; }
    static const conference::ws_state& ws_state(const conference& c) { return c.ws_state_; }

    static zarvo::parla::audio_sink* audio_sink(const conference& c) { return c.audio_sink_; }
    static zarvo::parla::audio_source* audio_source(const conference& c) { return c.audio_source_; }
    static zarvo::parla::video_sink_encoded* encoded_video_sink(const conference& c) {
        return c.encoded_video_sink_;
    }

    /// The report of `error`, its outcome followed as a plain result.
    static async_result<void> report(conference& c, std::exception_ptr error) {
        return c.report_conference_error(std::move(error)).take_result().forward();
    }
};

}  // namespace nuvik
