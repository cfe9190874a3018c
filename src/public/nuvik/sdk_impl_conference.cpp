// The current conference and its status, the registration of new conference objects, and the
// two operations that make a conference: create and the demo.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "internal/async/async_destructible.hpp"
#include "internal/async/async_result_finalizer.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "public/nuvik/sdk_impl_conference_commands.hpp"
#include "zarvo/parla/exception.hpp"

namespace zarvo::parla {

namespace {

bool holds_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const async_operation_canceled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void sdk_impl::set_current_conference_state(conference_status status) {
    if (!current_conference_) {
        throw conference_exception("No active conference");
    }
    if (current_conference_->status == status) {
        return;
    }
    // Stored first: a handler that asks for the current conference sees the new status.
    current_conference_->status = status;
    const std::string conference_id = current_conference_->id;
    announce_conference_status(status, conference_id);
}

void sdk_impl::announce_conference_status(conference_status status,
                                          const std::string& conference_id) const noexcept {
    if (!public_notifier_) {
        return;
    }
    try {
        // Each handler runs inside a catch-all, in registration order.
        deliver_inline(conference_status_updated{status, conference_id});
    } catch (...) {
        // Only the copy of the id can throw here; an announcement never fails its caller.
    }
}

const nuvik::async_destructible_ptr<nuvik::conference>& sdk_impl::get_current_conference_internal()
    const {
    const auto found = get_current_conference_iterator();
    if (found == conferences_.end() || !found->second) {
        throw conference_exception("Conference does not exist!");
    }
    return found->second;
}

std::unordered_map<std::string, nuvik::async_destructible_ptr<nuvik::conference>>::const_iterator
sdk_impl::get_current_conference_iterator() const noexcept {
    if (!current_conference_) {
        return conferences_.end();
    }
    return conferences_.find(current_conference_->id);
}

service_result<conference_info> sdk_impl::get_current_conference() const {
    return post([this] {
        get_current_conference_internal();
        return *current_conference_;
    });
}

bool sdk_impl::registers_conferences_of(const nuvik::session* issuer) const noexcept {
    return !shutting_down_ && !session_closing_ && session_ && session_.get() == issuer;
}

nuvik::async_result<void> sdk_impl::give_back_conference(
    const nuvik::session* issuer, nuvik::async_destructible_ptr<nuvik::conference>&& conference) {
    // Through the session while it is the library's, so that the object also leaves its list.
    // A session no longer held has begun its teardown, which builds nothing: a fallback only.
    if (session_ && session_.get() == issuer) {
        return session_->destroy_conference(std::move(conference));
    }
    return nuvik::async_destructible_deleter<nuvik::conference>::destroy(std::move(conference));
}

nuvik::async_result<conference_info> sdk_impl::create_conference_internal(
    const nuvik::session& issuer,
    nuvik::async_result<nuvik::async_destructible_ptr<nuvik::conference>>&& created) {
    // Compared, never followed: the session may be gone when the outcome is looked at.
    const nuvik::session* const from = &issuer;
    return std::move(created)
        .consume_errors(
            [this,
             from](std::exception_ptr&& error) -> nuvik::async_destructible_ptr<nuvik::conference> {
                announce_conference_status(conference_status::error, std::string());
                if (!registers_conferences_of(from) && holds_cancellation(error)) {
                    // The session refused to build it because it is being taken down.
                    throw session_exception("Session is closing");
                }
                std::rethrow_exception(error);
            })
        .then([this, from](nuvik::async_destructible_ptr<nuvik::conference>&& made) {
            if (!registers_conferences_of(from)) {
                // The close, or the shutdown, has handed the map's conferences back already: one
                // registered now would outlive its session.
                nuvik::async_result_finalizer<nuvik::async_result, void>{
                    give_back_conference(from, std::move(made))};
                announce_conference_status(conference_status::error, std::string());
                throw session_exception("Session is closing");
            }
            conference_info record;
            record.id = made->conference_id();
            record.alias = made->alias();
            record.is_new = made->is_new();
            record.status = conference_status::created;
            conferences_.emplace(record.id, std::move(made));
            announce_conference_status(conference_status::created, record.id);
            return record;
        });
}

nuvik::session& sdk_impl::conference_session() const {
    if (!session_) {
        throw session_exception("No session");
    }
    if (session_closing_) {
        throw session_exception("Session is closing");
    }
    return *session_;
}

service_result<conference_info> sdk_impl::create(const conference_options& options) {
    return post([this, options]() -> nuvik::async_result<conference_info> {
        nuvik::session& session = conference_session();
        announce_conference_status(conference_status::creating, std::string());
        return create_conference_internal(session,
                                          session.create_conference(make_create_command(options)));
    });
}

service_result<conference_info> sdk_impl::demo(bool spatial_audio) {
    return post([this, spatial_audio]() -> nuvik::async_result<conference_info> {
        nuvik::session& session = conference_session();
        announce_conference_status(conference_status::creating, std::string());
        return create_conference_internal(session, session.create_demo_conference())
            .then([this, spatial_audio](conference_info&& record) {
                // A refusal thrown here fails the demo; the conference stays registered.
                return join_internal(record, make_demo_join_command(spatial_audio), std::nullopt);
            });
    });
}

}  // namespace zarvo::parla
