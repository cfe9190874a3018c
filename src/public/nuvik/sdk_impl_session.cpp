// The session service of the library object: open, close, the session information and the
// subscriptions. Every body runs on the SDK thread; the state, the session and the user
// information are touched there only.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/device_reader.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/components/session_factory.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"
#include "public/nuvik/notification_translation.hpp"
#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

namespace {

using state = services::session::state;

constexpr const char* sdk_version = "2.2.0";
/// The same for every device: the service does not tell this library's users apart by it.
constexpr const char* device_identifier = "0000-0000";

/// The identification of `user`: the external id and the avatar URL are always sent, also
/// when empty; no third-party id, metadata or push token.
nuvik::Identify identification_of(const services::session::user_info& user) {
    nuvik::Identify identify;
    identify.externalId = user.external_id;
    identify.name = user.name;
    identify.avatarUrl = user.avatar_url;
    identify.deviceType = nuvik::device_reader::type();
    identify.deviceIdentifier = device_identifier;
    identify.sdkVersion = sdk_version;
    return identify;
}

}  // namespace

nuvik::session& sdk_impl::open_session() {
    if (session_state_ != state::open) {
        throw services::session::state_exception(session_state_, state::open);
    }
    // The state stays open until a close has ended, but the session is being taken down.
    if (session_closing_ || !session_) {
        throw session_exception("Session is closing");
    }
    return *session_;
}

service_result<sdk_impl::user_info> sdk_impl::open(user_info&& user) {
    return post([this, user = std::move(user)]() -> nuvik::async_result<user_info> {
        if (session_state_ != state::closed) {
            throw services::session::state_exception(session_state_, state::closed);
        }
        session_state_ = state::opening;
        const nuvik::Identify identify = identification_of(user);
        // The application's participant id is not the service's: it is replaced.
        user_info opened{identify.name, *identify.externalId, *identify.avatarUrl, std::nullopt};
        auto create = [this, &identify] {
            return session_factory_->create_session(identify, *internal_notifier_);
        };
        return detail::wrap_as_solver<nuvik::async_destructible_ptr<nuvik::session>,
                                      nuvik::thread_unsafe_solver_traits>::invoke_and_wrap(create)
            .then(
                [this, opened = std::move(opened)](
                    nuvik::async_destructible_ptr<nuvik::session>&& created) mutable {
                    opened.participant_id = created->user_token().user_id;
                    session_ = std::move(created);
                    session_state_ = state::open;
                    user_info_ = opened;
                    return std::move(opened);
                },
                [this](std::exception_ptr&&) { session_state_ = state::closed; });
    });
}

service_result<void> sdk_impl::close() {
    return post([this]() -> nuvik::async_result<void> {
        nuvik::session& closing = open_session();
        if (current_conference_) {
            throw session_exception("Can't close the session while in conference");
        }
        session_closing_ = true;
        nuvik::async_result_accumulator conferences_gone;
        for (auto& entry : conferences_) {
            conferences_gone.add(closing.destroy_conference(std::move(entry.second))
                                     .consume_errors([](std::exception_ptr&&) {}));
        }
        conferences_.clear();
        // The library's shutdown may have taken the session down meanwhile (its teardown waits
        // for these conferences); `session_` is empty then, and nothing is left to destroy.
        return std::move(conferences_gone)
            .forward()
            .then([this]() -> nuvik::async_result<void> {
                if (!session_ || !session_factory_) {
                    return nuvik::make_resolved<void>();
                }
                return session_factory_->destroy_session(std::move(session_));
            })
            .consume_errors([](std::exception_ptr&&) {})
            .then([this] {
                user_info_.reset();
                session_closing_ = false;
                session_state_ = state::closed;
            });
    });
}

service_result<sdk_impl::user_info> sdk_impl::session_info() const {
    return post([this]() -> user_info {
        if (!user_info_) {
            throw conference_exception("Session does not exist!");
        }
        return *user_info_;
    });
}

service_result<void> sdk_impl::subscribe(
    const std::vector<notification_subscription>& subscriptions) {
    return post([this, copied = subscriptions]() mutable -> nuvik::async_result<void> {
        nuvik::session& target = open_session();
        return target.subscribe(translate(std::move(copied)));
    });
}

service_result<void> sdk_impl::unsubscribe(
    const std::vector<notification_subscription>& subscriptions) {
    return post([this, copied = subscriptions]() mutable -> nuvik::async_result<void> {
        nuvik::session& target = open_session();
        return target.unsubscribe(translate(std::move(copied)));
    });
}

}  // namespace zarvo::parla
