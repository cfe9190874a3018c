/*
 * Ties a conference to the notifier, takes it down again in two phases, and keeps its access token
 * together with the settings that may change only while idle. The constructor subscribes handlers
 * that filter events before passing them on. Teardown must first complete `prepare_destruction`,
 * which leaves the conference and drains guarded work, and only then run the destructor, which
 * unsubscribes. The token held here and the header of the request builder are changed together,
 * whether the token comes from a caller or from a pending invitation.
 */
#include "internal/nuvik/components/conference.hpp"

#include <exception>
#include <string>
#include <utility>

#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_events.hpp"

namespace nuvik {

namespace {

constexpr const char* access_token_header = "X-conf-access-token";

/// A conference asked to do something its state does not allow.
class state_error : public zarvo::parla::conference_state_exception {
public:
    // Both states travel as decimal text: setting a sink while joined reports "3" as actual and
    // "0" as required.
    state_error(conference::State actual, conference::State required)
        : conference_state_exception(std::to_string(static_cast<int>(actual)),
                                     std::to_string(static_cast<int>(required))) {}
};

}  // namespace

conference::conference(task_queue& queue, rest_api_socket& rest_socket, media_factory& media,
                       internal_notifier& notifier, invitation_manager& invitations,
                       http_conf&& request_builder, const std::string& user_id,
                       const std::string& conference_id, const std::string& alias, bool is_new)
    : queue_(queue),
      rest_socket_(rest_socket),
      media_factory_(media),
      notifier_(notifier),
      invitations_(invitations),
      request_builder_(std::move(request_builder)),
      user_id_(user_id),
      conference_id_(conference_id),
      alias_(alias),
      is_new_(is_new) {
    participants_.max_load_factor(1.0F);
    // Comes last, since the handlers capture `this` and read members such as `conference_id_`,
    // which must be initialised by then.
    subscribe();
}

void conference::subscribe() {
    // Pushes and refusals count only for this conference id; the engine's events for whichever
    // conference holds media at that moment; the signalling channel's for every conference.
    const auto while_holding_media = [this](const auto& event) {
        // Tested when the event fires, not when the handler is added: at subscription time there
        // is no media yet.
        if (media_) {
            on_event(event);
        }
    };
    notifier_.get<OfferCreated>().add_handler(this, [this](const OfferCreated& offer) {
        if (offer.conference_id == conference_id_) {
            on_event(offer);
        }
    });
    notifier_.get<ConferenceDestroyedPush>().add_handler(
        this, [this](const ConferenceDestroyedPush& push) {
            if (push.conferenceId == conference_id_) {
                on_closed_remotely(true);
            }
        });
    notifier_.get<OwnParticipantSwitched>().add_handler(
        this, [this](const OwnParticipantSwitched& push) {
            if (push.conferenceId == conference_id_) {
                on_closed_remotely(false);
            }
        });
    notifier_.get<zarvo::parla::internal::ice_gathering_complete>().add_handler(
        this, while_holding_media);
    notifier_.get<zarvo::parla::internal::session_error>().add_handler(this, while_holding_media);
    notifier_.get<zarvo::parla::internal::hmx_error>().add_handler(this, while_holding_media);
    notifier_.get<zarvo::parla::signaling_channel_exception>().add_handler(this);
    notifier_.get<signaling_channel_restored>().add_handler(this);
    notifier_.get<ParticipantUpdated>().add_handler(this, [this](const ParticipantUpdated& push) {
        if (push.conference_id == conference_id_) {
            on_event(push);
        }
    });
    notifier_.get<ParticipantAdded>().add_handler(this, [this](const ParticipantAdded& push) {
        if (push.conference_id == conference_id_) {
            on_event(push);
        }
    });
    notifier_.get<invalid_cat_exception>().add_handler(
        this, [this](const invalid_cat_exception& refused) {
            if (refused.conference_id() == conference_id_) {
                on_event(refused);
            }
        });
}

conference::~conference() {
    // The handlers hold a raw `this`, and the notifier is only referenced here, so they must go
    // before the members do. The key is the same address that `subscribe` registered.
    notifier_.remove_all_handlers(this);
    // An empty token drops every refusal recorded for this conference: a later object for the
    // same id starts with none.
    rest_socket_.token_filter().remove_cat_filter(conference_id_, secret<std::string>());
}

async_result<void> conference::prepare_destruction() {
    // While joining, this leave is queued rather than sent, which makes `throw_if_pending_leave`
    // end the join at its next step.
    if (state_ != idle) {
        LeaveConferenceRequest hang_up;
        hang_up.reason = LeaveConferenceReason::hang_up;
        // Taken under the guard before it closes, so that the close waits for this leave and
        // for the media shutdown that resolves it.
        guarded_finalizer(
            guard_.protect().then([this, hang_up] { return perform_or_enqueue_leave(hang_up); }));
    }
    // The state is read again inside the continuation, because the work that the close waited for
    // may have changed it.
    return guard_.close(false).then([this] {
        if (state_ == idle) {
            return make_resolved<void>();
        }
        // Something ended after the close without bringing the conference back to idle: it must
        // not be deleted holding media.
        state_ = leaving;
        // The spatial audio manager goes first, the media second. `shutdown_media` then brings the
        // state back to idle and resolves the leaves still queued.
        return shutdown_spatial_audio_manager().then([this] { return shutdown_media(); });
    });
}

void conference::update_conference_access_token(std::optional<secret<std::string>>&& token) {
    // Without this check an absent token would reach the setter and erase the one already held,
    // along with its header.
    if (token) {
        set_conference_access_token(std::move(token));
    }
}

void conference::set_conference_access_token(std::optional<secret<std::string>>&& token) {
    // Later lines read the member and not `token`, because moving a secret clears its source:
    // testing `token` afterwards would find an empty value and drop the header.
    access_token_ = std::move(token);
    // Absent and empty both remove the header, but a present empty token stays stored and still
    // counts as held in `consume_pending_invitation`.
    if (!access_token_ || access_token_->get_secret_value().empty()) {
        request_builder_.del_header(access_token_header);
        return;
    }
    request_builder_.add_header(access_token_header, access_token_->get_secret_value());
}

// For synchronous callers such as the setters below; `state_refusal` makes the same check but
// returns the error, so that an asynchronous operation can fail its result instead of throwing.
void conference::require_state(State required) const {
    if (state_ != required) {
        throw state_error(state_, required);
    }
}

std::exception_ptr conference::state_refusal(State required) const {
    return state_ == required ? nullptr : std::make_exception_ptr(state_error(state_, required));
}

void conference::set_audio_sink(zarvo::parla::audio_sink* sink) {
    // A join reads the pointer when it initialises the media, so a later change would miss it. The
    // check precedes the assignment, which leaves the old pointer in place on a throw.
    require_state(idle);
    audio_sink_ = sink;
}

void conference::set_audio_source(zarvo::parla::audio_source* source) {
    require_state(idle);
    audio_source_ = source;
}

void conference::set_encoded_video_sink(zarvo::parla::video_sink_encoded* sink) {
    require_state(idle);
    encoded_video_sink_ = sink;
}

zarvo::parla::spatial_audio_style conference::spatial_audio_style() const noexcept {
    return spatial_audio_manager_ ? spatial_audio_manager_->style()
                                  : zarvo::parla::spatial_audio_style::disabled;
}

void conference::throw_if_pending_leave() const {
    // The queue itself serves as the cancellation mark, so there is no separate flag to keep in
    // step with it.
    if (!queued_leaves_.empty()) {
        throw zarvo::parla::async_operation_canceled("Leaving conference on request");
    }
}

bool conference::consume_pending_invitation() {
    std::optional<InvitationReceivedEvent> invitation = invitations_.get_invitation(conference_id_);
    if (!invitation) {
        return false;
    }
    std::optional<secret<std::string>> token = std::move(invitation->confToken);
    // A token already held wins over the invitation's, which is then dropped with the local copy.
    // The result is true either way: it tells whether an invitation was pending, not whether its
    // token was adopted.
    if (!access_token_ && token) {
        set_conference_access_token(std::move(token));
    }
    return true;
}

}  // namespace nuvik
