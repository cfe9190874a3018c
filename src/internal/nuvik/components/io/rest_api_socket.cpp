#include "internal/nuvik/components/io/rest_api_socket.hpp"

#include <exception>
#include <utility>

#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

const char* const kBlocked = "Request blocked by invalid token filter";

std::exception_ptr blocked_by_filter() {
    return std::make_exception_ptr(zarvo::parla::invalid_token_exception(0, 0, kBlocked, kBlocked));
}

std::exception_ptr socket_closed() {
    return std::make_exception_ptr(zarvo::parla::async_operation_canceled("socket closed"));
}

}  // namespace

rest_api_socket::rest_api_socket(std::unique_ptr<socket_pool> pool, request_filter& token_filter)
    : pool_(std::move(pool)), token_filter_(token_filter) {
    token_filter_.add_listener(*this);
}

rest_api_socket::~rest_api_socket() {
    token_filter_.remove_listener(*this);
    // In this order, while every member still exists: requests in flight that the pool fails
    // as it goes look for a next queued request.
    pending_.clear();
    pool_.reset();
}

async_result<response> rest_api_socket::make_request(request&& r) {
    if (token_filter_.filter(r)) {
        return make_failed<response>(blocked_by_filter());
    }
    if (state_ == state::closed) {
        return make_failed<response>(socket_closed());
    }
    // Behind a waiting request even when a slot is free: the queue is being drained right now
    // (a caller told of a failure asks again), and the drain sends in arrival order.
    if (!pending_.empty() || pool_->all_busy()) {
        async_result_with_solver<response> waiting;
        pending_.emplace_back(std::move(waiting.solver), std::move(r));
        return std::move(waiting.result);
    }
    return send_through_pool(std::move(r));
}

async_result<void> rest_api_socket::shutdown() {
    state_ = state::closed;
    std::deque<queued_request> cancelled = std::move(pending_);
    pending_.clear();
    for (auto& [waiting, r] : cancelled) {
        std::move(waiting).fail(socket_closed());
    }
    return pool_->shutdown();
}

async_result<response> rest_api_socket::send_through_pool(request&& r) {
    // The freed slot goes to the next queued request before the caller hears of this one.
    return pool_->make_request(std::move(r))
        .then(
            [this](response&& reply) {
                process_next_request();
                return std::move(reply);
            },
            [this](std::exception_ptr&&) { process_next_request(); });
}

void rest_api_socket::process_next_request() {
    // A request that fails inside its send (a refused header, a socket that cannot be made)
    // completes right there and calls back in here. That inner call leaves the next request to
    // this loop, so a long queue of such requests drains at one stack depth.
    if (draining_) {
        return;
    }
    draining_ = true;
    const drain_end end{draining_};
    while (!pending_.empty() && !pool_->all_busy()) {
        auto [waiting, r] = std::move(pending_.front());
        pending_.pop_front();
        // No second look at the filter or the state: both were checked on arrival, and the
        // filter re-checks the queue whenever it learns of a refused token.
        auto caller = std::make_shared<solver<response>>(std::move(waiting));
        send_through_pool(std::move(r))
            .then([caller](response&& reply) { std::move(*caller).resolve(std::move(reply)); })
            .on_error([caller](std::exception_ptr&& error) {
                std::move(*caller).fail(std::move(error));
            });
    }
}

void rest_api_socket::on_filter_added(const request_filter::token&, const request_filter::token&) {
    fail_blocked_requests();
}

void rest_api_socket::on_cat_filter_added(const request_filter::token&) {
    fail_blocked_requests();
}

void rest_api_socket::fail_blocked_requests() {
    std::deque<queued_request> blocked;
    std::deque<queued_request> kept;
    for (auto& entry : pending_) {
        (token_filter_.filter(entry.second) ? blocked : kept).push_back(std::move(entry));
    }
    // The queue is whole again before any caller hears of its failure.
    pending_ = std::move(kept);
    for (auto& [waiting, r] : blocked) {
        std::move(waiting).fail(blocked_by_filter());
    }
}

}  // namespace nuvik
