#include "local_service/service_state.hpp"

namespace local_service {

void service_state::add_route(std::string method, std::string target, route_handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(target)}] = std::move(handler);
}

reply service_state::answer(const recorded_request& request) const {
    route_handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = routes_.find({request.method, request.target});
        if (found == routes_.end()) {
            return reply{404, {{"Content-Type", "text/plain"}}, "no route", {}};
        }
        handler = found->second;
    }
    // Outside the lock, so that a handler may use the service.
    return handler(request);
}

std::uint64_t service_state::count_accepted() {
    std::lock_guard lock(mutex_);
    ++accepted_;
    changed_.notify_all();
    return accepted_;
}

std::size_t service_state::accepted_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool service_state::wait_for_accepted(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

void service_state::record_connection(connection_record record) {
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(record));
    changed_.notify_all();
}

std::vector<connection_record> service_state::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t service_state::record_head(recorded_request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    return requests_.size() - 1;
}

void service_state::record_body(std::size_t index, std::string body) {
    std::lock_guard lock(mutex_);
    requests_.at(index).body = std::move(body);
    requests_.at(index).complete = true;
    changed_.notify_all();
}

std::vector<recorded_request> service_state::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool service_state::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void service_state::set_accept_mode(accept_mode mode) {
    std::lock_guard lock(mutex_);
    accept_mode_ = mode;
}

accept_mode service_state::current_accept_mode() const {
    std::lock_guard lock(mutex_);
    return accept_mode_;
}

void service_state::reset_request_writes(int count) {
    std::lock_guard lock(mutex_);
    request_resets_ = count;
}

bool service_state::take_request_reset() {
    std::lock_guard lock(mutex_);
    if (request_resets_ == 0) {
        return false;
    }
    if (request_resets_ > 0) {
        --request_resets_;
    }
    return true;
}

void service_state::answer_close_notify(bool answer) {
    std::lock_guard lock(mutex_);
    answer_close_notify_ = answer;
}

bool service_state::answers_close_notify() const {
    std::lock_guard lock(mutex_);
    return answer_close_notify_;
}

void service_state::close_idle_connections_after(std::chrono::milliseconds idle) {
    std::lock_guard lock(mutex_);
    if (idle.count() > 0) {
        idle_limit_ = idle;
    } else {
        idle_limit_.reset();
    }
}

std::optional<std::chrono::milliseconds> service_state::idle_limit() const {
    std::lock_guard lock(mutex_);
    return idle_limit_;
}

}  // namespace local_service
