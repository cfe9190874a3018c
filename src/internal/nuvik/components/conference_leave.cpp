// Leaving, the service's end of a conference, and the media shutdown both end with.
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

async_result<void> conference::leave(const LeaveConferenceRequest& request) {
    // The forwarded chain keeps its count until the leave has ended: a teardown waits for it.
    return guard_.protect()
        .then([this, request] { return perform_or_enqueue_leave(request); })
        .forward();
}

async_result<void> conference::perform_or_enqueue_leave(const LeaveConferenceRequest& request) {
    switch (state_) {
        case idle:
            return make_resolved<void>();
        case joined:
            return leave_internal(request);
        case joining:
        case join_accepted:
        case leaving:
            break;
    }
    // The join in progress, or the teardown already running, ends in a media shutdown, which
    // resolves this; the reason is not sent.
    async_result_with_solver<void> queued;
    queued_leaves_.push_back(std::move(queued.solver));
    return std::move(queued.result);
}

async_result<void> conference::leave_internal(const LeaveConferenceRequest& request) {
    NUVIK_LOG_INFO << "Leaving conference";
    state_ = leaving;
    // Plain continuations: once begun, the sequence runs to its end, also during the teardown.
    return upload_hmx_dump()
        .then([this] { return shutdown_spatial_audio_manager(); })
        .then([this, request] {
            return rest_socket_.make_request(request_builder_.leave(conference_id_, request));
        })
        .then([this](response&& reply) {
            if (!is_success_status(reply.status)) {
                handle_error_response(reply, notifier_);
            }
        })
        .consume_errors([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error when leaving the conference: " << error;
        })
        .then([this] { return shutdown_media(); });
}

void conference::on_closed_remotely(bool closed_by_service) {
    if (state_ == idle || state_ == leaving) {
        return;
    }
    if (state_ == joining || state_ == join_accepted) {
        // The join in progress owns the media until it ends: shutting down beside it would leave
        // its next step with an engine gone, or none stopped. It ends on this mark.
        if (!closed_remotely_) {
            closed_remotely_ = closed_by_service;
        }
        return;
    }
    state_ = leaving;
    // Bound to the guard: a teardown that closes it without cancelling lets this run to its
    // end, notification included, and the chain's count keeps the object alive until then, even
    // when a handler of the notification starts its destruction.
    guarded_finalizer(
        guard_.protect().then([this] { return shutdown_spatial_audio_manager(); }).then([this] {
            return shutdown_media();
        }))
        .finally([this, closed_by_service] {
            notify(conference_media_destroyed{conference_id_, alias_, closed_by_service});
        });
}

async_result<void> conference::shutdown_spatial_audio_manager() {
    return async_destructible_deleter<spatial_audio_manager>::destroy(
        std::move(spatial_audio_manager_));
}

async_result<void> conference::shutdown_media() {
    async_result<void> statistics_gone = make_resolved<void>();
    if (stats_factory_) {
        // The telemetry lets go of the factory before it goes.
        notify(conference_telemetry_event{conference_id_, nullptr});
        statistics_gone =
            async_destructible_deleter<telemetry_stats_factory>::destroy(std::move(stats_factory_));
    }
    return std::move(statistics_gone)
        .then([this] {
            return async_destructible_deleter<media>::destroy(std::move(media_))
                .consume_errors([](std::exception_ptr&& error) {
                    NUVIK_LOG_WARNING << "Error shutting down media: " << error;
                });
        })
        .then([this] {
            state_ = idle;
            closed_remotely_.reset();
            participants_.clear();
            negotiation_state_.reset();
            // A resolved leave's continuation may start a new join, which takes the state out
            // of 0: leaves queued after that wait for its shutdown. Every caller holds a count
            // on the guard through this step, so a teardown waiting for the last queued leave
            // deletes the object only after the loop.
            while (state_ == idle && !queued_leaves_.empty()) {
                std::vector<solver<void>> waiting = std::move(queued_leaves_);
                queued_leaves_.clear();
                for (solver<void>& leave : waiting) {
                    std::move(leave).resolve();
                }
            }
        });
}

async_result<void> conference::upload_hmx_dump() {
    if (!hmx_ || !stats_factory_ || !stats_factory_->wants_hmx_state_dump() || !media_) {
        return make_resolved<void>();
    }
    return media_->create_state_dump()
        .then([this](std::unique_ptr<zarvo::parla::internal::hmx_state_dump>&& dump) {
            if (!stats_factory_ || !stats_factory_->wants_hmx_state_dump() || !dump ||
                dump->size() == 0) {
                return make_resolved<void>();
            }
            NUVIK_LOG_DEBUG << "Created HMX state dump of size: " << dump->size();
            return stats_factory_->send_hmx_state_dump(std::move(dump));
        })
        .consume_errors([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error uploading HMX state dump: " << error;
        });
}

}  // namespace nuvik
