// The in-call operations of the conference service: messages, mutes, the spatial scene, the
// audio levels and the decline of an invitation. The caller's thread only copies the arguments
// and posts; every check runs on the SDK thread, where the conference is looked up when the
// work runs, so a conference left in between is reported rather than used.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/components/conference.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

service_result<void> sdk_impl::send(const std::string& message) {
    return post([this, message = message]() mutable {
        nuvik::SendConferenceCommand command;
        command.message = std::move(message);
        return get_joined_conference().send(command);
    });
}

service_result<void> sdk_impl::mute(bool muted) {
    return post([this, muted] { return get_joined_conference().set_mute(muted); });
}

service_result<void> sdk_impl::remote_mute(bool muted, const std::string& participant_id) {
    return post([this, muted, participant_id = participant_id]() mutable {
        return get_joined_conference().set_remote_mute(muted, std::move(participant_id));
    });
}

service_result<void> sdk_impl::mute_output(bool muted) {
    return post([this, muted] { return get_joined_conference().mute_output(muted); });
}

service_result<void> sdk_impl::update_spatial_audio_configuration(
    spatial_audio_batch_update&& batch) {
    // Taken here, so the application's batch is empty once the call returns, whatever the
    // outcome.
    spatial_audio_batch_update taken;
    taken.actions = std::exchange(batch.actions, {});
    return post([this, taken = std::move(taken)]() mutable {
        return get_joined_conference().update_spatial_audio_configuration(std::move(taken));
    });
}

service_result<void> sdk_impl::set_spatial_position(const std::string& participant_id,
                                                    const spatial_position& position) {
    spatial_audio_batch_update batch;
    batch.set_spatial_position(participant_id, position);
    return sdk_impl::update_spatial_audio_configuration(std::move(batch));
}

service_result<void> sdk_impl::set_spatial_direction(const spatial_direction& direction) {
    spatial_audio_batch_update batch;
    batch.set_spatial_direction(direction);
    return sdk_impl::update_spatial_audio_configuration(std::move(batch));
}

service_result<void> sdk_impl::set_spatial_environment(const spatial_scale& scale,
                                                       const spatial_position& forward,
                                                       const spatial_position& up,
                                                       const spatial_position& right) {
    spatial_audio_batch_update batch;
    batch.set_spatial_environment(scale, forward, up, right);
    return sdk_impl::update_spatial_audio_configuration(std::move(batch));
}

service_result<float> sdk_impl::get_audio_level(const std::string& participant_id) {
    return post(
        [this, participant_id] { return get_joined_conference().get_audio_level(participant_id); });
}

service_result<std::vector<audio_level>> sdk_impl::get_all_audio_levels() {
    return post([this] { return get_joined_conference().get_all_audio_levels(); });
}

service_result<void> sdk_impl::decline_invitation(const std::string& conference_id) {
    return post([this, conference_id]() -> nuvik::async_result<void> {
        // A known conference declines in any state, current or not.
        const auto known = conferences_.find(conference_id);
        if (known != conferences_.end()) {
            return known->second->decline_invitation();
        }
        // An unknown one is made first, registered but not current; it declines once the
        // registration is done, and is looked up again then.
        return create_conference_by_id(conference_id, std::nullopt)
            .then([this](conference_info&& registered) -> nuvik::async_result<void> {
                const auto made = conferences_.find(registered.id);
                if (made == conferences_.end()) {
                    throw conference_exception("Conference does not exist!");
                }
                return made->second->decline_invitation();
            });
    });
}

}  // namespace zarvo::parla
