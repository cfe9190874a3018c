/*
 * Answers capture requests from a cache of past answers, and asks the platform when the cache has
 * none. An uncached request becomes an operation in the pending set. Its platform step runs on the
 * media queue, its answer is posted back to the SDK queue, and the continuation attached in
 * request_access stores that answer before the caller's result completes. Delivery and
 * cancellation compete for the operation's solver, and whichever takes it completes the request
 * and removes it from the set.
 */
#include "internal/nuvik/media/system_permissions.hpp"

#include <string>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

system_permissions::operation::operation(task_queue& sdk_queue,
                                         std::set<std::shared_ptr<operation>>& owner,
                                         solver<std::optional<bool>>&& answer)
    : solver_(std::move(answer)), sdk_queue_(sdk_queue), owner_(owner) {}

// Moving the solver out under the lock settles who completes the request: the first caller gets
// it, a later one gets an empty solver and must do nothing.
solver<std::optional<bool>> system_permissions::operation::take_solver() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::move(solver_);
}

void system_permissions::operation::resolve(std::optional<bool> answer) {
    // Held across the post, so a cancel cannot slip in between the check and the post. An answer
    // that arrives after a cancel returns before it touches the queue reference.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!solver_) {
        return;  // delivered or cancelled already
    }
    // The solver itself stays here: it is only ever used on the SDK thread.
    sdk_queue_.post([answer, self = shared_from_this()] {
        // Two answers can both pass the check above before either block runs, so ownership is
        // decided again here. An empty solver also means the owner may be gone, and its set must
        // not be touched.
        if (solver<std::optional<bool>> taken = self->take_solver()) {
            std::move(taken).resolve(answer);
            self->remove_self_from_set();
        }
    });
}

void system_permissions::operation::cancel() {
    if (solver<std::optional<bool>> taken = take_solver()) {
        std::move(taken).fail(std::make_exception_ptr(
            zarvo::parla::media_exception("Cancelling request for system permissions")));
        remove_self_from_set();
    }
}

void system_permissions::operation::remove_self_from_set() {
    owner_.erase(shared_from_this());
}

system_permissions::system_permissions(task_queue& sdk_queue, task_queue& media_queue)
    : sdk_queue_(sdk_queue), media_queue_(media_queue) {}

system_permissions::~system_permissions() {
    // Each cancel erases its operation from the set, so the loop takes the first element afresh
    // instead of advancing an iterator. The local copy keeps the operation alive through that
    // erase.
    while (!pending_.empty()) {
        const std::shared_ptr<operation> first = *pending_.begin();
        first->cancel();
    }
}

std::exception_ptr system_permissions::create_permissions_denied_error(permissions kind) {
    const char* const device = kind == permissions::microphone ? "microphone" : "camera";
    return std::make_exception_ptr(zarvo::parla::media_exception(
        std::string("System permissions denied to access the ") + device));
}

std::optional<bool> system_permissions::get_current_permissions(permissions kind) const {
    for (const cached_answer& entry : answers_) {
        if (entry.kind == kind) {
            return entry.granted;
        }
    }
    return std::nullopt;
}

void system_permissions::set_current_permissions(permissions kind, bool granted) {
    for (cached_answer& entry : answers_) {
        if (entry.kind == kind) {
            entry.granted = granted;
        }
    }
}

std::shared_ptr<system_permissions::operation> system_permissions::create_operation(
    solver<std::optional<bool>>&& answer) {
    auto request = std::make_shared<operation>(sdk_queue_, pending_, std::move(answer));
    // Entered before the platform step is posted, so the destructor can cancel a request whose
    // step has not run yet.
    pending_.insert(request);
    return request;
}

async_result<void> system_permissions::request_access(permissions kind) {
    // The outer optional tells whether an answer is known, the inner value whether it was a grant:
    // a cached false enters this branch and fails without asking.
    if (const std::optional<bool> known = get_current_permissions(kind)) {
        if (*known) {
            return make_resolved<void>();
        }
        return make_failed<void>(create_permissions_denied_error(kind));
    }
    // Calls for the same kind made before the first answer arrives are not merged; each posts its
    // own platform step.
    async_result_with_solver<std::optional<bool>> answer;
    std::shared_ptr<operation> request = create_operation(std::move(answer.solver));
    media_queue_.post(
        [kind, request = std::move(request)] { request_system_permissions(kind, request); });
    return std::move(answer.result).then([this, kind](std::optional<bool>&& granted) {
        if (!granted) {
            // No answer: asked again next time.
            std::rethrow_exception(create_permissions_denied_error(kind));
        }
        // Stored before the refusal is thrown, so a refusal is cached too and the next request for
        // this kind fails at once.
        set_current_permissions(kind, *granted);
        if (!*granted) {
            std::rethrow_exception(create_permissions_denied_error(kind));
        }
    });
}

async_result<void> system_permissions::request_access(zarvo::parla::internal::media_state state) {
    async_result_accumulator requests;
    if (state.audio) {
        requests.add(request_access(permissions::microphone));
    }
    if (state.video) {
        requests.add(request_access(permissions::camera));
    }
    return std::move(requests).forward();
}

}  // namespace nuvik
