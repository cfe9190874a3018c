/*
 * Keeps what the test's threads and the service's thread share: routes, holds, counters, switches
 * and the records of what happened. One mutex guards it all, and changes to records and counters
 * wake the waiting calls, which then check their condition again. Switches with a count are used
 * up one by one through the take functions. Requests and WebSocket sessions are known by a running
 * index that stays valid after forget_records(), which drops old records and counts how many went.
 */
#include "local_service/service_state.hpp"

#include <algorithm>

namespace local_service {

void service_state::add_route(std::string method, std::string target, route_handler handler) {
    std::lock_guard lock(mutex_);
    // Assigning through the key is what lets a later route replace an earlier one for the same
    // method and target.
    routes_[{std::move(method), std::move(target)}] = std::move(handler);
}

void service_state::add_prefix_route(std::string method, std::string prefix,
                                     route_handler handler) {
    std::lock_guard lock(mutex_);
    prefix_routes_[{std::move(method), std::move(prefix)}] = std::move(handler);
}

// Copies the chosen handler under the lock and runs the copy, so a route replaced meanwhile does
// not disturb a reply being built.
reply service_state::answer(const recorded_request& request) const {
    route_handler handler;
    {
        std::lock_guard lock(mutex_);
        if (const auto exact = routes_.find({request.method, request.target});
            exact != routes_.end()) {
            handler = exact->second;
        } else {
            std::size_t longest = 0;
            for (const auto& [key, each] : prefix_routes_) {
                const auto& [method, prefix] = key;
                // rfind() from position 0 tests only the start of the target. For "/v2/items/7"
                // the prefix "/v2/items/" (10) beats "/v2/" (4), in whatever order the map lists
                // them. The check for no handler yet lets an empty prefix match, as its length 0
                // is not greater than the initial 0.
                if (method == request.method && request.target.rfind(prefix, 0) == 0 &&
                    (!handler || prefix.size() > longest)) {
                    handler = each;
                    longest = prefix.size();
                }
            }
        }
    }
    if (!handler) {
        return reply{404, {{"Content-Type", "text/plain"}}, "no route", {}};
    }
    // Outside the lock, so that a handler may use the service.
    return handler(request);
}

std::shared_ptr<reply_hold_state> service_state::hold_replies(std::string method,
                                                              std::string target, int count) {
    auto hold = std::make_shared<reply_hold_state>(std::move(method), std::move(target), count);
    std::lock_guard lock(mutex_);
    // Used-up holds are removed here, so the list does not grow with each new hold. spent() takes
    // the hold's lock while mutex_ is held, so code that runs under a hold's lock, such as a
    // resume, must not take mutex_: the opposite order could deadlock.
    holds_.erase(std::remove_if(holds_.begin(), holds_.end(),
                                [](const auto& each) { return each->spent(); }),
                 holds_.end());
    holds_.push_back(hold);
    return hold;
}

// Offers the request to the holds in the order they were made, and the first to take it wins. With
// two holds of count 1 for the same pair, the first request goes to the older, the second to the
// newer, and the third is answered at once. False means the caller should reply now.
bool service_state::hold_reply(const recorded_request& request,
                               const std::function<void()>& resume) {
    std::vector<std::shared_ptr<reply_hold_state>> holds;
    {
        std::lock_guard lock(mutex_);
        holds = holds_;
    }
    // Outside the service's lock: a hold's resumes run under the hold's own.
    for (const auto& hold : holds) {
        if (hold->take(request.method, request.target, resume)) {
            return true;
        }
    }
    return false;
}

void service_state::detach_holds() {
    std::vector<std::shared_ptr<reply_hold_state>> holds;
    {
        std::lock_guard lock(mutex_);
        // Taken out of the list first, so that whatever the dropped resumes own is destroyed
        // without mutex_ held.
        holds.swap(holds_);
    }
    for (const auto& hold : holds) {
        hold->detach();
    }
}

std::uint64_t service_state::count_accepted() {
    std::lock_guard lock(mutex_);
    ++accepted_;
    changed_.notify_all();
    // The count includes this connection, so the first one gets 1 and no two get the same number.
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

void service_state::count_closed() {
    std::lock_guard lock(mutex_);
    ++closed_;
    changed_.notify_all();
}

bool service_state::wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

void service_state::record_connection(connection_record record) {
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(record));
    changed_.notify_all();
}

void service_state::record_connection_end(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto& each : connections_) {
        // Only the first end of a connection changes anything; a repeated or unknown id wakes
        // nobody.
        if (each.id == id && each.open) {
            each.open = false;
            changed_.notify_all();
        }
    }
}

std::vector<connection_record> service_state::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool service_state::wait_for_connections(const connection_condition& condition,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition runs with mutex_ held, once at the start and again after each wake-up. It
    // should judge by the list it is given and not call back into the service.
    return changed_.wait_for(lock, timeout, [&] { return condition(connections_); });
}

std::size_t service_state::record_head(recorded_request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    // The index counts forgotten requests too. With 3 forgotten, the next request is stored at
    // place 0 and gets index 3 + 1 - 1 = 3. The caller keeps it for record_body() and
    // record_reply().
    return forgotten_requests_ + requests_.size() - 1;
}

void service_state::record_body(std::size_t index, std::string body) {
    std::lock_guard lock(mutex_);
    // The record was dropped while its request was under way. If 4 are forgotten by now, index 3
    // has no place any more; subtracting would wrap around, as the type is unsigned.
    if (index < forgotten_requests_) {
        return;
    }
    recorded_request& request = requests_.at(index - forgotten_requests_);
    request.body = std::move(body);
    request.complete = true;
    changed_.notify_all();
}

void service_state::record_reply(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index < forgotten_requests_) {
        return;
    }
    // Stamped under the lock, before the waiters wake, so that they see the time together with the
    // change.
    requests_.at(index - forgotten_requests_).replied_at = std::chrono::steady_clock::now();
    changed_.notify_all();
}

std::vector<recorded_request> service_state::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool service_state::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts the records still kept, not those forgotten. A request counts from its head on, so
    // its body may not have arrived when this returns true.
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

// Uses up one reset: a count of 2 answers true twice and then false. A negative count is not
// lowered and answers true until it is set anew.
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
    // Zero or less clears the limit, so readers get either a positive duration or nothing.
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

void service_state::refuse_websocket_upgrades(unsigned status, int count) {
    std::lock_guard lock(mutex_);
    // Status and count change under one lock, so no upgrade sees a new count with an old status. A
    // new call replaces what was left of the previous count.
    websocket_refusal_status_ = status;
    websocket_refusals_ = count;
}

std::optional<unsigned> service_state::take_websocket_refusal() {
    std::lock_guard lock(mutex_);
    if (websocket_refusals_ == 0) {
        return std::nullopt;
    }
    if (websocket_refusals_ > 0) {
        --websocket_refusals_;
    }
    return websocket_refusal_status_;
}

void service_state::delay_websocket_upgrades(std::chrono::milliseconds delay, int count) {
    std::lock_guard lock(mutex_);
    websocket_delay_ = delay;
    websocket_delays_ = count;
}

std::optional<std::chrono::milliseconds> service_state::take_websocket_delay() {
    std::lock_guard lock(mutex_);
    // Here a negative count means no delay at all, unlike the refusals, where it means every
    // upgrade.
    if (websocket_delays_ <= 0) {
        return std::nullopt;
    }
    --websocket_delays_;
    return websocket_delay_;
}

void service_state::silence_new_websockets(bool silent) {
    std::lock_guard lock(mutex_);
    silent_websockets_ = silent;
}

bool service_state::new_websockets_silent() const {
    std::lock_guard lock(mutex_);
    return silent_websockets_;
}

// Returns an index that counts forgotten sessions as well, by the same rule as record_head().
std::size_t service_state::record_websocket(websocket_record record) {
    std::lock_guard lock(mutex_);
    websockets_.push_back(std::move(record));
    changed_.notify_all();
    return forgotten_websockets_ + websockets_.size() - 1;
}

// Call it with mutex_ held, and drop the pointer before unlocking: adding or forgetting a session
// can move the records. Null means the session was forgotten.
websocket_record* service_state::websocket_at(std::size_t index) {
    return index < forgotten_websockets_ ? nullptr : &websockets_.at(index - forgotten_websockets_);
}

void service_state::forget_records() {
    std::lock_guard lock(mutex_);
    // Added before the list is emptied, so that indexes given out earlier fall below the new start
    // and later ones go on without a gap.
    forgotten_requests_ += requests_.size();
    requests_ = {};
    // Connections are looked up by id, not by place, so ended ones can go from anywhere in the
    // list.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const connection_record& each) { return !each.open; }),
                       connections_.end());
    // Sessions are found by their place: only ended ones before the first open one can go.
    const auto first_open = std::find_if(websockets_.begin(), websockets_.end(),
                                         [](const websocket_record& each) { return each.open; });
    // For ended, ended, open, ended this adds 2 and keeps the last two, the ended one included, so
    // the open session's index still leads to it. With none open, all go.
    forgotten_websockets_ += static_cast<std::size_t>(first_open - websockets_.begin());
    websockets_.erase(websockets_.begin(), first_open);
    for (auto& each : websockets_) {
        each.received = {};
    }
    // Waiters check again, since a condition on the lists may hold only now that they are shorter.
    changed_.notify_all();
}

void service_state::record_websocket_message(std::size_t index, std::string message) {
    std::lock_guard lock(mutex_);
    websocket_record* const session = websocket_at(index);
    if (session == nullptr) {
        return;
    }
    session->received.push_back(std::move(message));
    changed_.notify_all();
}

void service_state::record_websocket_ping(std::size_t index) {
    std::lock_guard lock(mutex_);
    websocket_record* const session = websocket_at(index);
    if (session == nullptr) {
        return;
    }
    ++session->pings;
    changed_.notify_all();
}

void service_state::record_websocket_close(std::size_t index, std::uint16_t code) {
    std::lock_guard lock(mutex_);
    websocket_record* const session = websocket_at(index);
    if (session == nullptr) {
        return;
    }
    // The session still counts as open: a close frame has arrived, but only record_websocket_end()
    // marks the end.
    session->close_code = code;
    changed_.notify_all();
}

void service_state::record_websocket_end(std::size_t index) {
    std::lock_guard lock(mutex_);
    websocket_record* const session = websocket_at(index);
    if (session == nullptr) {
        return;
    }
    // From now on forget_records() may drop this session, once no open one stands before it.
    session->open = false;
    changed_.notify_all();
}

std::vector<websocket_record> service_state::websockets() const {
    std::lock_guard lock(mutex_);
    return websockets_;
}

bool service_state::wait_for_websockets(const websocket_condition& condition,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(websockets_); });
}

}  // namespace local_service
