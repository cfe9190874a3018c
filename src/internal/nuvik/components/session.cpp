#include "internal/nuvik/components/session.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/async/async_result_finalizer.hpp"
#include "internal/nuvik/common/error_text.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/io/websocket_release.hpp"
#include "internal/nuvik/components/session_timing.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"

namespace nuvik {

namespace {

/// The only message the library sends on the signalling channel.
constexpr std::string_view keep_alive_message = R"({"type": "keep_alive"})";

using guarded_chain = async_result_finalizer<async_guard::protected_async_result, void>;

/// The "Authorization" value that requests of `builder` carry: its own, or the nearest
/// parent's.
std::optional<std::string> authorization_of(const request_factory& builder) {
    for (const request_factory* level = &builder; level != nullptr; level = level->parent()) {
        if (std::optional<std::string> value = level->find_header("Authorization")) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

failed_attempt classify_failed_attempt(const std::exception_ptr& error) {
    failed_attempt classified;
    try {
        std::rethrow_exception(error);
    } catch (const zarvo::parla::signaling_channel_exception& refused) {
        classified.announced = error;
        classified.reason = refused.what();
    } catch (const std::exception& other) {
        classified.announced =
            std::make_exception_ptr(zarvo::parla::signaling_channel_exception(other.what()));
        classified.reason = other.what();
    } catch (...) {
        // The recovery goes on whatever failed: announced without a text.
        classified.announced =
            std::make_exception_ptr(zarvo::parla::signaling_channel_exception(""));
    }
    if (classified.reason.empty()) {
        classified.reason = "Unspecified error";
    }
    return classified;
}

session::session(task_queue& queue, rest_api_socket& rest_socket, const std::string& sdk_version,
                 media_factory& media, internal_notifier& notifier, http_sess&& request_builder,
                 std::unique_ptr<websocket>&& link, UserToken&& user_token, url&& ws_url)
    : queue_(queue),
      rest_socket_(rest_socket),
      media_factory_(media),
      notifier_(notifier),
      request_builder_(std::move(request_builder)),
      websocket_(std::move(link)),
      ws_url_(std::move(ws_url)),
      invitations_(notifier),
      keep_alive_period_(session_timing::keep_alive_period()),
      backoff_unit_(session_timing::backoff_unit()),
      keep_alive_timer_(
          queue, comm::TimePoint::Now() + keep_alive_period_,
          [this] { websocket_write(std::string(keep_alive_message)); }, keep_alive_period_),
      reconnect_timer_(queue, [this] { reconnect_websocket(); }),
      user_token_(std::move(user_token)) {
    notifier_.get<invalid_token_exception>().add_handler(this);
    request_builder_.add_header("X-Token", user_token_.jwt_user_token.get_secret_value());
    try {
        websocket_read();
        telemetry_ = telemetry::create(queue_, notifier_, request_builder_, rest_socket_,
                                       user_token_.user_id, sdk_version);
    } catch (...) {
        // Nothing of a half-built session may stay reachable. The guard's destructor closes it
        // with cancel, which keeps the pending read's continuation away; the link is closed, so
        // that read ends.
        notifier_.remove_all_handlers(this);
        release_websocket(std::move(websocket_));
        throw;
    }
}

session::~session() {
    reconnect_timer_.Cancel();
    notifier_.remove_all_handlers(this);
    // Without a user token the pair would be ("Authorization", ""), whose removal drops the
    // access token's whole entry: the blocks set at its expiry or after a refusal would go.
    if (user_token_.jwt_user_token.get_secret_value().empty()) {
        return;
    }
    if (const std::optional<std::string> authorization = authorization_of(request_builder_)) {
        rest_socket_.token_filter().remove_filter(secret<std::string>(*authorization),
                                                  user_token_.jwt_user_token);
    }
}

async_result<async_destructible_ptr<conference>> session::create_conference(
    const CreateConferenceCommand& command) {
    const std::optional<std::string> alias = command.alias;
    if (alias && (pending_aliases_.count(*alias) != 0 || conference_alias_exists(*alias))) {
        return conference_already_exists_failure();
    }
    async_guard::protected_async_result<void> hold = guard_.protect();
    // A creation refused by a closed guard would never reach the step that releases its alias.
    if (alias && hold.holds()) {
        pending_aliases_.insert(*alias);
    }
    const auto release_alias = [this, alias] {
        if (alias) {
            pending_aliases_.erase(*alias);
        }
    };
    return std::move(hold)
        .then([this, command] {
            return rest_socket_.make_request(request_builder_.create_conference(command));
        })
        .then(
            [this, release_alias](response&& reply) {
                // First, so that an error reply releases the alias too.
                release_alias();
                return conference_of(handle_response<ConferenceData>(std::move(reply), notifier_));
            },
            [release_alias](std::exception_ptr&&) { release_alias(); })
        .forward();
}

async_result<async_destructible_ptr<conference>> session::create_demo_conference() {
    return guard_.protect()
        .then(
            [this] { return rest_socket_.make_request(request_builder_.create_demo_conference()); })
        .then([this](response&& reply) {
            return conference_of(handle_response<ConferenceData>(std::move(reply), notifier_));
        })
        .forward();
}

async_result<async_destructible_ptr<conference>> session::create_conference(
    const std::string& conference_id,
    std::optional<secret<std::string>>&& conference_access_token) {
    if (conference_id_exists(conference_id)) {
        return conference_already_exists_failure();
    }
    return make_resolved<async_destructible_ptr<conference>>(
        build_conference(conference_id, std::string(), false, std::move(conference_access_token)));
}

async_result<void> session::destroy_conference(async_destructible_ptr<conference> target) {
    const conference* const address = target.get();
    // The object leaves the list once it is deleted, whenever the session is still there: an
    // entry left behind would point at freed memory for every later look-up. The guard only
    // makes the teardown wait; its state never decides the removal.
    const std::weak_ptr<const bool> alive = alive_;
    return guard_.protect(async_destructible_deleter<conference>::destroy(std::move(target)))
        .forward()
        .then([this, alive, address] {
            if (!alive.expired()) {
                remove_conference_from_set(address);
            }
        })
        .consume_errors([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error shutting down the conference: " << error;
        });
}

async_result<async_destructible_ptr<conference>> session::conference_already_exists_failure() {
    return make_failed<async_destructible_ptr<conference>>(
        std::make_exception_ptr(zarvo::parla::conference_exception("Conference already exists")));
}

bool session::conference_id_exists(const std::string& conference_id) const {
    return std::any_of(conference_set_.begin(), conference_set_.end(),
                       [&](const conference* c) { return c->conference_id() == conference_id; });
}

bool session::conference_alias_exists(const std::string& alias) const {
    return std::any_of(conference_set_.begin(), conference_set_.end(),
                       [&](const conference* c) { return c->alias() == alias; });
}

void session::remove_conference_from_set(const conference* c) {
    const auto found = std::find(conference_set_.begin(), conference_set_.end(), c);
    if (found != conference_set_.end()) {
        conference_set_.erase(found);
    }
}

async_destructible_ptr<conference> session::build_conference(
    const std::string& conference_id, const std::string& alias, bool is_new,
    std::optional<secret<std::string>>&& access_token) {
    conference_set_.reserve(conference_set_.size() + 1);  // so that listing it cannot throw
    async_destructible_ptr<conference> created = conference::async_destructible_base_do_create(
        queue_, rest_socket_, media_factory_, notifier_, invitations_, http_conf(request_builder_),
        user_token_.user_id, conference_id, alias, is_new);
    try {
        created->update_conference_access_token(std::move(access_token));
    } catch (...) {
        // Not listed yet and held by nobody: deleted here, or nothing ever would.
        async_result_finalizer<async_result, void>{
            async_destructible_deleter<conference>::destroy(std::move(created))};
        throw;
    }
    conference_set_.push_back(created.get());
    return created;
}

async_destructible_ptr<conference> session::conference_of(ConferenceData&& data) {
    // The teardown waits for this reply, but an object built now would outlive the session:
    // its builder's parent and its invitation manager go with it.
    if (shutting_down_) {
        throw zarvo::parla::async_operation_canceled("issuer shutting down");
    }
    if (conference_id_exists(data.conferenceId)) {
        throw zarvo::parla::conference_exception("Conference already exists");
    }
    return build_conference(data.conferenceId, data.conferenceAlias, data.isNew,
                            std::move(data.ownerToken));
}

template <class Build>
async_result<void> session::send_subscription_call(Build&& build) {
    // A body that cannot be written fails the result; nothing is sent then.
    auto send = [this, &build] { return rest_socket_.make_request(build()); };
    // Not guarded, so the teardown does not wait for the reply; the reply step holds only the
    // notifier, which outlives every session.
    internal_notifier& notifier = notifier_;
    return zarvo::parla::detail::wrap_as_solver<response,
                                                thread_unsafe_solver_traits>::invoke_and_wrap(send)
        .then([&notifier](response&& reply) { handle_status_response(reply, notifier); });
}

async_result<void> session::subscribe(const SubscriptionRequest& request) {
    return send_subscription_call([this, &request] { return request_builder_.subscribe(request); });
}

async_result<void> session::unsubscribe(const SubscriptionRequest& request) {
    return send_subscription_call(
        [this, &request] { return request_builder_.unsubscribe(request); });
}

void session::on_event(const invalid_token_exception& e) {
    rest_socket_.token_filter().add_filter(e.authorization(), e.x_token());
}

void session::on_session_expired() {
    notifier_.fire(zarvo::parla::token_expired_event{});
}

void session::websocket_read() {
    async_guard::protected_async_result<void> hold = guard_.protect();
    // Once the teardown has closed the guard, nothing new starts on the link.
    if (!hold.holds() || !websocket_) {
        return;
    }
    guarded_chain chain(
        std::move(hold)
            .then([this] { return websocket_->read(); })
            .then([this](std::string&& text) { on_websocket_data(std::move(text)); })
            .consume_errors(
                [this](std::exception_ptr&& error) { on_websocket_error(std::move(error)); }));
}

void session::websocket_write(std::string&& text) {
    if (write_in_progress_) {
        NUVIK_LOG_ERROR << "Websocket write is already in progress - write of \"" << text
                        << "\" discarded";
        return;
    }
    async_guard::protected_async_result<void> hold = guard_.protect();
    if (!hold.holds() || !websocket_) {
        return;
    }
    write_in_progress_ = true;
    // The flag belongs to the link the write went to: a reconnection clears it for the next.
    const auto ended_on = [this, link = link_generation_] {
        if (link == link_generation_) {
            write_in_progress_ = false;
        }
    };
    guarded_chain chain(std::move(hold)
                            .then([this, text = std::move(text)]() mutable {
                                return websocket_->write(std::move(text));
                            })
                            .then([ended_on] {
                                NUVIK_LOG_VERBOSE << "Successful websocket write";
                                ended_on();
                            })
                            .consume_errors([ended_on](std::exception_ptr&& error) {
                                NUVIK_LOG_WARNING << "Websocket write failed " << error;
                                ended_on();
                            }));
}

void session::on_websocket_data(std::string&& text) {
    handle_websocket_message(text, notifier_);
    websocket_read();
}

void session::on_websocket_error(std::exception_ptr&& error) {
    if (shutting_down_) {
        return;
    }
    NUVIK_LOG_ERROR << "Websocket Error! " << error;
    // Every failed read counts as a lost link, also one that still reports itself open:
    // nothing would read it again.
    handle_websocket_closed(error_text(error));
}

void session::handle_websocket_closed(std::string&& reason) {
    keep_alive_timer_.Cancel();
    release_websocket(std::move(websocket_));
    close_reason_ = std::move(reason);
    const std::int64_t delay = reconnect_delay_;
    if (delay <= 0) {
        reconnect_delay_ = 2;
        reconnect_websocket();
        return;
    }
    reconnect_timer_.Reschedule(backoff_unit_ * delay);
    reconnect_delay_ = delay < 16 ? 2 * delay : 2;
}

void session::reconnect_websocket() {
    // Not tied to the guard, which the teardown would otherwise wait on; `alive` tells whether
    // the session is still there when the attempt ends.
    const std::weak_ptr<const bool> alive = alive_;
    websocket::create_async(queue_, ws_url_, {})
        .then([this, alive](std::unique_ptr<websocket>&& link) {
            if (alive.expired() || shutting_down_) {
                release_websocket(std::move(link));
                return;
            }
            on_websocket_recreated(std::move(link));
        })
        .on_error([this, alive](std::exception_ptr&& error) {
            if (alive.expired() || shutting_down_) {
                return;
            }
            on_websocket_recreate_failed(error);
        });
}

void session::on_websocket_recreated(std::unique_ptr<websocket>&& link) {
    NUVIK_LOG_INFO << "Websocket was successfully recreated";
    release_websocket(std::move(websocket_));
    websocket_ = std::move(link);
    ++link_generation_;
    reconnect_delay_ = 0;
    write_in_progress_ = false;
    keep_alive_timer_.Reschedule(keep_alive_period_);
    notifier_.fire(signaling_channel_restored{std::move(close_reason_)});
    close_reason_.clear();
    websocket_read();
}

void session::on_websocket_recreate_failed(const std::exception_ptr& error) {
    NUVIK_LOG_DEBUG << "Failed to recreate Websocket";
    failed_attempt classified = classify_failed_attempt(error);
    try {
        std::rethrow_exception(classified.announced);
    } catch (const zarvo::parla::signaling_channel_exception& announced) {
        notifier_.fire(announced);
    }
    handle_websocket_closed(std::move(classified.reason));
}

async_result<void> session::prepare_destruction() {
    // A keep-alive due during the close handshake or the logout would start a write on a
    // closing link, which nothing below waits for.
    keep_alive_timer_.Cancel();
    // A reconnection during the logout would store a fresh link in a session that is going.
    reconnect_timer_.Cancel();
    async_result_accumulator teardown;
    shutting_down_ = true;
    if (websocket_) {
        teardown.add(websocket_->shutdown());
    }
    teardown.add(telemetry::destroy(std::move(telemetry_)));
    teardown.add(guard_.close(false));
    return std::move(teardown)
        .forward()
        .then([this] { return rest_socket_.make_request(request_builder_.logout()); })
        .then([this](response&& reply) { handle_status_response(reply, notifier_); })
        .then([this] { websocket_.reset(); }, [this](std::exception_ptr&&) { websocket_.reset(); });
}

}  // namespace nuvik
