// Leaving the current conference: the public leave and the chain that every leave runs.
#include <exception>
#include <string>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "zarvo/parla/exception.hpp"

namespace zarvo::parla {

service_result<void> sdk_impl::leave() {
    return post([this]() -> nuvik::async_result<void> {
        const nuvik::async_destructible_ptr<nuvik::conference>& entry =
            get_current_conference_internal();
        const conference_status status = current_conference_->status;
        if (status != conference_status::joining && status != conference_status::joined &&
            status != conference_status::leaving) {
            throw conference_exception("Conference is not active!");
        }
        set_current_conference_state(conference_status::leaving);
        return leave_internal(entry, nuvik::LeaveConferenceReason::hang_up);
    });
}

nuvik::async_result<void> sdk_impl::leave_internal(
    const nuvik::async_destructible_ptr<nuvik::conference>& conference,
    nuvik::LeaveConferenceReason reason) {
    nuvik::LeaveConferenceRequest request;
    request.reason = reason;
    // Every step below looks the current conference and the map up again: another leave chain,
    // or the service's end of the conference, may have run in between.
    return conference->leave(request)
        .then([this]() -> nuvik::async_result<void> {
            set_current_conference_state(conference_status::left);
            const auto found = conferences_.find(current_conference_->id);
            if (found == conferences_.end()) {
                return nuvik::make_resolved<void>();
            }
            if (found->second) {
                found->second->set_encoded_video_sink(nullptr);
                found->second->set_audio_sink(nullptr);
                found->second->set_audio_source(nullptr);
            }
            nuvik::async_destructible_ptr<nuvik::conference> target = std::move(found->second);
            conferences_.erase(found);
            return session_->destroy_conference(std::move(target));
        })
        .then(
            [this] {
                try {
                    set_current_conference_state(conference_status::destroyed);
                } catch (...) {
                    // An earlier chain has ended the current conference already.
                }
                current_conference_.reset();
            },
            [this](std::exception_ptr&&) {
                announce_conference_status(conference_status::error, std::string());
                current_conference_.reset();
            });
}

}  // namespace zarvo::parla
