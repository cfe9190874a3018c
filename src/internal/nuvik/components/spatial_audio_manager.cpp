/*
 * Applies batches of spatial actions to the placement and posts what it then has to report, held
 * back by two gates: the in-flight flag and the pause timer. A batch that finds both open is
 * applied and sent within the call; otherwise its actions and its solver join two pending lists.
 * The reply and the timer's expiry each try to drain those lists, and the later of the two does
 * so, with one request for all waiting callers. Actions change the placement before the request
 * goes out, and a failed request does not undo them.
 */
#include "internal/nuvik/components/spatial_audio_manager.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/spatial_update_delay_hook.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

using zarvo::parla::spatial_audio_batch_update;
using zarvo::parla::spatial_audio_style;

// Finite coordinates can still give a non-finite result here: with x = 1e200, `polar_of` squares
// it past the range of a double and the distance becomes infinite.
bool is_finite(const spatialisation::audio_polar_position& polar) {
    return std::isfinite(polar.distance) && std::isfinite(polar.azimuth) &&
           std::isfinite(polar.elevation);
}

AudioCartesianPosition to_record(const spatialisation::audio_cartesian_position& position) {
    AudioCartesianPosition record;
    record.x = position.x;
    record.y = position.y;
    record.z = position.z;
    return record;
}

// Copies unchecked; a non-finite component is left for the writing of the body to refuse.
AudioPolarPosition to_record(const spatialisation::audio_polar_position& polar) {
    AudioPolarPosition record;
    record.azimuth = polar.azimuth;
    record.elevation = polar.elevation;
    record.distance = polar.distance;
    return record;
}

/// Completes every caller, in the order they arrived, with the outcome of `sent`.
void complete_callers(async_result<void>&& sent, std::vector<solver<void>>&& callers) {
    // Folds both outcomes into one exception pointer, null for success, so a single step can own
    // the move-only list of callers and serve either case.
    std::move(sent)
        .then([]() -> std::exception_ptr { return nullptr; })
        .consume_errors([](std::exception_ptr&& error) { return std::move(error); })
        .then([callers = std::move(callers)](std::exception_ptr&& error) mutable {
            for (solver<void>& caller : callers) {
                if (error) {
                    // Each caller gets its own copy of the pointer. Moving `error` out could leave
                    // it null, and the callers after the first would then be resolved instead of
                    // failed.
                    std::move(caller).fail(std::exception_ptr(error));
                } else {
                    std::move(caller).resolve();
                }
            }
        })
        .on_error([](std::exception_ptr&&) {
            // Completing a caller cannot fail: each solver is used once.
        });
}

}  // namespace

// The timer's callback captures `this`, so the manager must stay at one address for as long as the
// timer can fire.
spatial_audio_manager::spatial_audio_manager(spatial_audio_style style, const std::string& user_id,
                                             const std::string& conference_id, task_queue& queue,
                                             rest_api_socket& socket, internal_notifier& notifier,
                                             participant_map& participants,
                                             http_conf& request_builder)
    : placement_(make_spatial_placement(style)),
      user_id_(user_id),
      conference_id_(conference_id),
      rest_socket_(socket),
      notifier_(notifier),
      participants_(participants),
      request_builder_(request_builder),
      update_delay_timer_(queue, [this] { on_update_delay_expiration(); }) {}

// The alternative chosen here stays for the manager's whole life; the `std::get` calls in the send
// continuations rely on that.
spatial_audio_manager::placement spatial_audio_manager::make_spatial_placement(
    spatial_audio_style style) {
    if (style == spatial_audio_style::individual) {
        return placement(std::in_place_type<individual_placement>);
    }
    return placement(std::in_place_type<shared_placement>);
}

// Read from the variant itself, so there is no second field to keep in step with the placement.
spatial_audio_style spatial_audio_manager::style() const noexcept {
    return std::holds_alternative<individual_placement>(placement_)
               ? spatial_audio_style::individual
               : spatial_audio_style::shared;
}

async_result<void> spatial_audio_manager::update(spatial_audio_batch_update&& batch) {
    NUVIK_LOG_DEBUG << "Requested spatial update";
    std::vector<action> actions = std::exchange(batch.actions, {});
    // Either gate alone is enough to queue: the reply may arrive before the pause ends, or the
    // pause may end before the reply.
    if (send_in_flight_ || update_delay_timer_.IsArmed()) {
        NUVIK_LOG_DEBUG << "Update in progress or delay timer running - batching";
        for (action& each : actions) {
            // Appended in arrival order, so when two queued batches place the same participant,
            // the later position is applied last and wins.
            pending_actions_.push_back(std::move(each));
        }
        async_result_with_solver<void> waiting;
        waiting_solvers_.push_back(std::move(waiting.solver));
        return std::move(waiting.result);
    }
    try {
        perform_updates(actions);
    } catch (...) {
        // A refusal reaches the caller through the result, not as a throw. Neither gate was
        // closed, so the next batch is tried at once.
        return make_failed<void>(std::current_exception());
    }
    return send_positions();
}

async_result<void> spatial_audio_manager::prepare_destruction() {
    // A reply that arrives while the guard is closing still goes through `handle_update_response`,
    // which reads the timer, so the timer is replaced only afterwards.
    return guard_.close(false).then([this] {
        // Disarms it and drops its callback, which could otherwise still start a request.
        update_delay_timer_ = comm::Timer();
    });
}

void spatial_audio_manager::perform_updates(std::vector<action>& actions) {
    NUVIK_LOG_DEBUG << "Performing updates";
    for (const action& each : actions) {
        // Picks the overload by action type and placement type together. Positions have one
        // overload per style, while directions and environments take the common base and so serve
        // both.
        std::visit([this](const auto& change, auto& target) { this->update(change, target); }, each,
                   placement_);
    }
}

void spatial_audio_manager::update(const spatial_audio_batch_update::position& position,
                                   individual_placement& target) {
    const spatialisation::audio_cartesian_position point =
        spatialisation::to_cartesian(position.position);
    // The user's own id moves the listener; any other id is taken as a remote participant.
    if (position.participant_id == user_id_) {
        target.set_position_local(point);
    } else {
        target.set_position_remote(position.participant_id, point);
    }
}

void spatial_audio_manager::update(const spatial_audio_batch_update::position& position,
                                   shared_placement& target) {
    // Thrown before the target is touched, and it ends the whole list: for a direction, a remote
    // position and an own position, the direction stays applied and the own position is skipped.
    if (position.participant_id != user_id_) {
        throw zarvo::parla::spatial_placement_exception(
            "Can not control remote participants' position in shared scene");
    }
    target.set_position_local(spatialisation::to_cartesian(position.position));
}

void spatial_audio_manager::update(
    const zarvo::parla::spatial_direction& direction,
    spatialisation::spatial_placement_base<spatial_placement_traits>& target) {
    target.set_local_direction(spatialisation::to_cartesian(direction));
}

void spatial_audio_manager::update(
    const spatial_audio_batch_update::environment& environment,
    spatialisation::spatial_placement_base<spatial_placement_traits>& target) {
    target.set_environment(spatialisation::to_scale(environment.scale),
                           spatialisation::to_cartesian(environment.forward),
                           spatialisation::to_cartesian(environment.up),
                           spatialisation::to_cartesian(environment.right));
}

async_result<void> spatial_audio_manager::send_positions() {
    return std::visit([this](auto& target) { return send_positions(target); }, placement_);
}

async_result<void> spatial_audio_manager::send_positions(individual_placement& target) {
    polar_positions changed = target.get_changed();
    // Only participants on air are heard; the others are forgotten until placed again.
    for (const auto& [id, record] : participants_) {
        if (record.status != zarvo::parla::participant_status::on_air) {
            // `changed` was taken before this loop, so the participant has to leave both; removed
            // from the placement alone, it would still be sent this time.
            target.remove(id);
            changed.erase(id);
        }
    }
    if (changed.empty()) {
        // Neither gate closes here, so the next batch need not wait for a pause.
        return make_resolved<void>();
    }

    UpdateAudioRequest body;
    std::unordered_map<std::string, AudioPolarPosition> positions;
    positions.reserve(changed.size());
    for (const auto& [id, polar] : changed) {
        positions.emplace(id, to_record(polar));
    }
    body.spatialPositions = std::move(positions);

    // One copy for both outcomes: a batch can place every participant of a large conference.
    const auto sent = std::make_shared<const polar_positions>(std::move(changed));
    // Positions count as reported only after success. After a failure the finite ones stay changed
    // and go out with the next request, but nothing here starts a retry by itself.
    return guard_.protect(do_send_update(body))
        .then([this, sent] { mark_reported(std::get<individual_placement>(placement_), *sent); },
              [this, sent](std::exception_ptr&&) {
                  // A position that overflowed in the transform can never be written; forgetting
                  // the participant keeps it from failing every later request too.
                  auto& current = std::get<individual_placement>(placement_);
                  for (const auto& [id, polar] : *sent) {
                      if (!is_finite(polar)) {
                          current.remove(id);
                      }
                  }
              })
        .forward();
}

async_result<void> spatial_audio_manager::send_positions(shared_placement& target) {
    // There is no early return for unchanged values, so even an empty batch posts a request in
    // this style.
    UpdateAudioRequest body;
    body.selfSpatialPosition = to_record(target.transformed_local_position());
    body.selfSpatialDirection = to_record(target.get_local_direction());
    return guard_.protect(do_send_update(body))
        .then([] {},
              [this](std::exception_ptr&&) {
                  // The direction is only reordered by the axes, so only the position can
                  // overflow; the local participant goes back to the origin, as at the start.
                  auto& current = std::get<shared_placement>(placement_);
                  // A finite point can overflow when divided by the scale: 1e300 at a scale of
                  // 1e-10 is infinite. After any other failure the position is kept.
                  if (!spatialisation::is_finite(current.transformed_local_position())) {
                      current.set_position_local({0, 0, 0});
                  }
              })
        .forward();
}

// Runs after `handle_update_response`, which may already have applied the pending batch. If the
// accepted request carried a distance of 2 and the participant is now at 3, the values differ and
// 3 stays unreported until its own request succeeds.
void spatial_audio_manager::mark_reported(individual_placement& target,
                                          const polar_positions& sent) {
    // A later request may already carry a newer position of the same participant; marking it
    // would hide that position for good if that request failed.
    target.mark_reported_if_unchanged(sent);
}

async_result<void> spatial_audio_manager::do_send_update(const UpdateAudioRequest& body) {
    // Set before anything can fail; both outcomes below clear it through `handle_update_response`.
    // A path that skipped that would leave every later batch queued.
    send_in_flight_ = true;
    return guard_.protect()
        .then([this, &body] {
            // Runs within this call (the guard's start is resolved), so `body` is still there.
            // Writing the body comes first: one that cannot be written posts nothing and leaves
            // the pause unarmed, so the work waiting behind it goes on at once.
            request post = request_builder_.audio_update(conference_id_, user_id_, body);
            NUVIK_LOG_DEBUG << "Starting update delay timer";
            // Armed before posting, so the pause runs from the send and not from the reply.
            update_delay_timer_.Reschedule(spatial_update_delay_hook::current());
            return rest_socket_.make_request(std::move(post));
        })
        .then([this](response&& reply) {
            // An HTTP error arrives as an ordinary reply, so its status must be examined here.
            if (!is_success_status(reply.status)) {
                handle_error_response(reply, notifier_);
            }
        })
        .then([this] { handle_update_response(); },
              [this](std::exception_ptr&&) { handle_update_response(); })
        .forward();
}

void spatial_audio_manager::handle_update_response() {
    NUVIK_LOG_DEBUG << "Handling response";
    // Must come before the pending work, which may start a new send and set the flag again;
    // clearing it afterwards would open the gate during that send.
    send_in_flight_ = false;
    // With a pause of 300 ms, a reply after 80 ms returns here and the expiry at 300 ms drains the
    // lists. A reply after 450 ms finds the timer spent and drains them itself.
    if (update_delay_timer_.IsArmed()) {
        return;  // its expiry goes on
    }
    perform_pending_updates();
}

void spatial_audio_manager::on_update_delay_expiration() {
    NUVIK_LOG_DEBUG << "Update delay timer expired";
    // If the reply is still due, nothing is lost by doing nothing: `handle_update_response` will
    // find the timer expired and go on.
    if (!send_in_flight_) {
        perform_pending_updates();
    }
}

void spatial_audio_manager::perform_pending_updates() {
    // Callers may wait without actions (an empty batch); they still get the outcome of a send.
    if (waiting_solvers_.empty() && pending_actions_.empty()) {
        return;
    }
    NUVIK_LOG_DEBUG << "Performing pending updates";
    // Both lists are emptied before any work, so a batch queued while these callers are being
    // completed lands in fresh lists and not in the one being iterated.
    std::vector<solver<void>> callers = std::exchange(waiting_solvers_, {});
    std::vector<action> actions = std::exchange(pending_actions_, {});
    try {
        perform_updates(actions);
    } catch (...) {
        const std::exception_ptr refused = std::current_exception();
        // Nothing records which caller brought which action, so one refusal fails all the callers
        // merged here.
        for (solver<void>& caller : callers) {
            std::move(caller).fail(std::exception_ptr(refused));
        }
        return;
    }
    // When the individual style has nothing left to send, this result is already resolved and the
    // callers succeed without a request.
    complete_callers(send_positions(), std::move(callers));
}

}  // namespace nuvik
