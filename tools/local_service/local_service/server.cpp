/*
 * Runs the HTTPS service on one background thread and steers it from other threads. The
 * constructor opens the listeners before that thread starts, and stop() closes everything on the
 * thread before joining it. Calls that touch listeners, certificates or the hub go through
 * run_on_service_thread(), which blocks until the change is made; the rest go straight to state_,
 * which does its own locking. The hub hands upgrades to the service's WebSocket sessions until a
 * test installs a handler of its own.
 */
#include "local_service/server.hpp"

#include <pthread.h>
#include <boost/asio/post.hpp>

#include <future>
#include <utility>

#include "local_service/listener.hpp"
#include "local_service/tls_setup.hpp"
#include "local_service/websocket_session.hpp"

namespace local_service {

namespace net = boost::asio;

std::string options::default_certificate_dir() {
    // A macro that the build must define; without it this does not compile.
    return PARLA_LOCAL_SERVICE_CERTIFICATE_DIR;
}

std::string test_ca_file(const options& settings) {
    return settings.certificate_dir + "/test_ca.pem";
}

// The work guard keeps io_.run() from returning while nothing is pending; stop() gives it up. An
// exception from open() leaves the constructor before the thread exists, so there is nothing to
// join.
server::server(options settings)
    : settings_(std::move(settings)),
      state_(std::make_shared<service_state>()),
      identities_(settings_),
      work_(net::make_work_guard(io_)) {
    hub_.set_upgrade_handler(
        [this](upgrade_request&& upgrade) { serve_websocket(std::move(upgrade), state_, hub_); });
    for (const auto& address : settings_.addresses) {
        auto next = std::make_shared<listener>(io_, net::ip::tcp::endpoint(address, settings_.port),
                                               identities_, state_, hub_);
        next->open();  // the thread has not started: nothing else touches the listeners yet
        listeners_.push_back(std::move(next));
    }
    // Started last, once all that its handlers use is in place. The name has 13 characters; Linux
    // takes at most 15.
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "local_service");
        io_.run();
    });
}

server::~server() {
    stop();
}

void server::stop() {
    // After the first stop the thread is no longer joinable, so the destructor's call does
    // nothing.
    if (!thread_.joinable()) {
        return;
    }
    // Listeners close first, so that no new connection arrives while the hub closes the existing
    // ones. Detaching the holds then drops the requests still parked.
    run_on_service_thread([this] {
        for (const auto& each : listeners_) {
            each->close();
        }
        hub_.close_all();
        state_->detach_holds();
    });
    // Without the guard io_.run() returns once its remaining work is done; with it the join would
    // wait forever.
    work_.reset();
    thread_.join();
}

void server::run_on_service_thread(const std::function<void()>& action) {
    // A route handler already runs on this thread. Posting and waiting here would block the very
    // thread that has to run the action.
    if (io_.get_executor().running_in_this_thread()) {
        action();
        return;
    }
    std::promise<void> done;
    // Capturing by reference works because this call does not return before the action has
    // finished or thrown.
    net::post(io_, [&] {
        try {
            action();
            done.set_value();
        } catch (...) {
            // Carries the exception to the calling thread, where get() throws it again;
            // set_identity() reports a certificate that cannot be loaded this way.
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void server::add_route(std::string method, std::string target, reply answer) {
    // A fixed reply becomes a handler that returns a fresh copy for each request, so both
    // overloads share one path.
    add_route(std::move(method), std::move(target),
              [answer = std::move(answer)](const recorded_request&) { return answer; });
}

void server::add_route(std::string method, std::string target, route_handler handler) {
    state_->add_route(std::move(method), std::move(target), std::move(handler));
}

void server::add_prefix_route(std::string method, std::string target_prefix, reply answer) {
    add_prefix_route(std::move(method), std::move(target_prefix),
                     [answer = std::move(answer)](const recorded_request&) { return answer; });
}

void server::add_prefix_route(std::string method, std::string target_prefix,
                              route_handler handler) {
    state_->add_prefix_route(std::move(method), std::move(target_prefix), std::move(handler));
}

reply_hold server::hold_replies(std::string method, std::string target, int count) {
    // The handle and the service's list share the hold, so the handle may outlive the service;
    // after a stop, releasing it finds nothing parked.
    return reply_hold(state_->hold_replies(std::move(method), std::move(target), count));
}

std::vector<recorded_request> server::requests() const {
    return state_->requests();
}

bool server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait_for_requests(count, timeout);
}

std::vector<connection_record> server::connections() const {
    return state_->connections();
}

bool server::wait_for_connections(const service_state::connection_condition& condition,
                                  std::chrono::milliseconds timeout) const {
    return state_->wait_for_connections(condition, timeout);
}

std::size_t server::accepted_connections() const {
    return state_->accepted_count();
}

bool server::wait_for_accepted(std::size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait_for_accepted(count, timeout);
}

bool server::wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait_for_closed(count, timeout);
}

void server::set_accept_mode(accept_mode mode) {
    // Stored before the listeners change, so that a connection accepted by a reopened one finds
    // the new mode.
    state_->set_accept_mode(mode);
    run_on_service_thread([this, mode] {
        for (const auto& each : listeners_) {
            // Only the refuse mode closes the listening sockets. The other modes need them, so one
            // closed by an earlier refuse is opened again and one still open is left alone.
            if (mode == accept_mode::refuse) {
                each->close();
            } else if (!each->is_open()) {
                each->open();
            }
        }
    });
}

void server::set_identity(certificate identity) {
    run_on_service_thread([this, identity] { identities_.choose(identity); });
}

void server::reset_request_writes(int count) {
    state_->reset_request_writes(count);
}

void server::reset_connections() {
    run_on_service_thread([this] { hub_.reset_all(); });
}

void server::close_idle_connections_after(std::chrono::milliseconds idle) {
    state_->close_idle_connections_after(idle);
}

void server::answer_close_notify(bool answer) {
    state_->answer_close_notify(answer);
}

void server::set_upgrade_handler(upgrade_handler handler) {
    // The wrapper holds state_ itself rather than this server. An empty handler is passed on
    // unwrapped, since a wrapper around it would look callable and throw when called.
    if (handler) {
        // The connection leaves the service's hands, so it no longer counts as open.
        handler = [state = state_, handler = std::move(handler)](upgrade_request&& upgrade) {
            state->record_connection_end(upgrade.connection);
            handler(std::move(upgrade));
        };
    }
    run_on_service_thread([this, &handler] { hub_.set_upgrade_handler(std::move(handler)); });
}

void server::refuse_websocket_upgrades(unsigned status, int count) {
    state_->refuse_websocket_upgrades(status, count);
}

void server::delay_websocket_upgrades(std::chrono::milliseconds delay, int count) {
    state_->delay_websocket_upgrades(delay, count);
}

void server::silence_new_websockets(bool silent) {
    state_->silence_new_websockets(silent);
}

std::size_t server::push_websocket_message(std::string message, bool binary) {
    std::size_t pushed = 0;
    // The message is passed on without being moved, because every session in the loop needs it.
    // The plain counter needs no lock: the caller reads it only after the action has ended.
    run_on_service_thread([this, &message, binary, &pushed] {
        hub_.for_each_websocket([&](websocket_session& session) {
            if (!session.finished()) {
                session.push(message, binary);
                ++pushed;
            }
        });
    });
    return pushed;
}

std::size_t server::push_websocket_message_to(const std::string& target, std::string message,
                                              bool binary) {
    std::size_t pushed = 0;
    run_on_service_thread([this, &target, &message, binary, &pushed] {
        hub_.for_each_websocket([&](websocket_session& session) {
            // The whole target must match: a push to "/v2/session?Token=a" does not reach a
            // session opened at "/v2/session" or with another token.
            if (session.accepted() && session.target() == target) {
                session.push(message, binary);
                ++pushed;
            }
        });
    });
    return pushed;
}

void server::close_websockets() {
    run_on_service_thread([this] {
        hub_.for_each_websocket([](websocket_session& session) { session.close_from_service(); });
    });
}

void server::drop_websockets() {
    run_on_service_thread(
        [this] { hub_.for_each_websocket([](websocket_session& session) { session.reset(); }); });
}

std::vector<websocket_record> server::websockets() const {
    return state_->websockets();
}

void server::forget_records() {
    state_->forget_records();
}

bool server::wait_for_websockets(const service_state::websocket_condition& condition,
                                 std::chrono::milliseconds timeout) const {
    return state_->wait_for_websockets(condition, timeout);
}

}  // namespace local_service
