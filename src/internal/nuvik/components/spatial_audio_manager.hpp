#pragma once

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_guard.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/async/timer.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/participant_info.hpp"
#include "internal/nuvik/components/spatialisation.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "zarvo/parla/spatial_audio.hpp"

namespace nuvik {

/// The spatial audio of one joined conference: applies the application's batches to the
/// conference's placement and reports the outcome to the service with a POST to
/// ".../audio/<user id>/update".
///
/// At most one request is in flight, and after a request is posted a pause (300 ms) must pass
/// before the next one goes out. Batches that arrive meanwhile are merged into one pending list,
/// applied and sent together once both the reply has arrived and the pause has passed; each
/// caller's result completes with the outcome of the request that carried its actions.
///
/// In the individual style only the remote participants on air whose polar position changed
/// since it was last accepted are sent; the shared style sends the local position and direction
/// on every update.
///
/// Owned by its conference through `async_destructible_ptr`. Used on the SDK queue only; every
/// result completes there.
class spatial_audio_manager : public async_destructible<spatial_audio_manager> {
public:
    struct spatial_placement_traits {
        using participant_id = std::string;
    };
    using individual_placement =
        spatialisation::basic_individual_spatial_placement<spatial_placement_traits>;
    using shared_placement =
        spatialisation::basic_shared_spatial_placement<spatial_placement_traits>;
    using participant_map = std::unordered_map<std::string, participant_info>;

    /// Builds the placement of `style` (individual for 1, shared for any other value) in its
    /// initial state, with the pause timer unarmed. The queue, socket, notifier, participants and
    /// builder must outlive the manager; the participant map is only read.
    spatial_audio_manager(zarvo::parla::spatial_audio_style style, const std::string& user_id,
                          const std::string& conference_id, task_queue& queue,
                          rest_api_socket& socket, internal_notifier& notifier,
                          participant_map& participants, http_conf& request_builder);

    spatial_audio_manager(const spatial_audio_manager&) = delete;
    spatial_audio_manager& operator=(const spatial_audio_manager&) = delete;

    /// Individual (1) or shared (2), as chosen at construction.
    zarvo::parla::spatial_audio_style style() const noexcept;

    /// Applies and sends `batch` at once when nothing is in flight and the pause has passed;
    /// otherwise merges it into the pending list. Completes with the outcome of the request that
    /// carried the batch, at once when a batch of the individual style leaves nothing to send.
    /// A refused action (`zarvo::parla::spatial_placement_exception`) fails the batch, and every
    /// batch merged with it, without a request; the actions before it stay applied.
    async_result<void> update(zarvo::parla::spatial_audio_batch_update&& batch);

    /// The first phase of the teardown: no request starts any more, and a request in flight runs
    /// its steps to the end. Completes once nothing is in flight, with the pause timer gone.
    async_result<void> prepare_destruction();

private:
    using placement = std::variant<individual_placement, shared_placement>;
    using action = zarvo::parla::spatial_audio_batch_update::action;
    using polar_positions = individual_placement::polar_positions;

    static placement make_spatial_placement(zarvo::parla::spatial_audio_style style);

    /// Applies `actions` in order; the first refusal stops there and is thrown.
    void perform_updates(std::vector<action>& actions);
    void update(const zarvo::parla::spatial_audio_batch_update::position& position,
                individual_placement& target);
    void update(const zarvo::parla::spatial_audio_batch_update::position& position,
                shared_placement& target);
    static void update(const zarvo::parla::spatial_direction& direction,
                       spatialisation::spatial_placement_base<spatial_placement_traits>& target);
    static void update(const zarvo::parla::spatial_audio_batch_update::environment& environment,
                       spatialisation::spatial_placement_base<spatial_placement_traits>& target);

    /// What the placement has to report, sent with `do_send_update`.
    async_result<void> send_positions();
    async_result<void> send_positions(individual_placement& target);
    async_result<void> send_positions(shared_placement& target);
    /// Marks the participants of a request the service accepted as reported, each only while its
    /// polar position is still the one that request carried.
    void mark_reported(individual_placement& target, const polar_positions& sent);

    /// Posts `body` and arms the pause; completes with the reply's outcome, after
    /// `handle_update_response`.
    async_result<void> do_send_update(const UpdateAudioRequest& body);
    void handle_update_response();
    void on_update_delay_expiration();
    void perform_pending_updates();

    placement placement_;
    const std::string user_id_;
    const std::string conference_id_;
    rest_api_socket& rest_socket_;
    internal_notifier& notifier_;
    participant_map& participants_;
    http_conf& request_builder_;
    bool send_in_flight_ = false;
    comm::Timer update_delay_timer_;  // counts as running until its callback has returned
    std::vector<action> pending_actions_;
    std::vector<solver<void>> waiting_solvers_;  // in the order the callers arrived
    async_guard guard_;
};

}  // namespace nuvik
