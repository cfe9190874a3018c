/*
 * Keeps one process-wide record for each device kind behind a single mutex. The platform step
 * reads the status first and, when it has to prompt, hands over a completion that is either called
 * at once or parked. Completions are called and dropped with the mutex released, because they run
 * code from outside that may come back into these functions.
 */
#include "internal/nuvik/media/system_permissions_hook.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace nuvik::system_permissions_hook {

namespace {

struct kind_state {
    std::optional<int> status;
    prompt_answer answer = prompt_answer::grant;
    int asks = 0;
    std::deque<comm::Task<void(bool)>> later;
    std::vector<comm::Task<void(bool)>> never;
};

struct hook_state {
    std::mutex mutex;
    std::array<kind_state, 2> kinds;

    // Returns a reference into the guarded array, so the caller must hold the mutex for as long as
    // it uses the result.
    kind_state& of(permissions kind) { return kinds[kind == permissions::microphone ? 0 : 1]; }
};

hook_state& state() {
    static hook_state instance;
    return instance;
}

}  // namespace

// Affects later asks and prompts only: prompts already held stay held and the ask count goes on.
void set(permissions kind, int status, prompt_answer answer) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    kind_state& chosen = hook.of(kind);
    chosen.status = status;
    chosen.answer = answer;
}

void clear() {
    std::array<kind_state, 2> dropped;
    {
        hook_state& hook = state();
        const std::lock_guard<std::mutex> lock(hook.mutex);
        dropped = std::move(hook.kinds);
        // Moving the array out leaves the old statuses and counts in place, so fresh records are
        // assigned to reset them.
        hook.kinds = {};
    }
    // The held completions go here, outside the lock: they may hold the last reference to
    // what they would have answered.
}

int asks(permissions kind) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    return hook.of(kind).asks;
}

std::size_t held_prompts(permissions kind) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    // Prompts parked as never are kept in a separate list and are not counted here.
    return hook.of(kind).later.size();
}

bool answer_prompt(permissions kind, bool granted) {
    comm::Task<void(bool)> completion;
    {
        hook_state& hook = state();
        const std::lock_guard<std::mutex> lock(hook.mutex);
        std::deque<comm::Task<void(bool)>>& held = hook.of(kind).later;
        if (held.empty()) {
            return false;
        }
        // Taken off the queue under the lock, so two threads cannot answer the same prompt. With
        // two held, one call answers the older and leaves a count of 1.
        completion = std::move(held.front());
        held.pop_front();
    }
    completion(granted);
    return true;
}

std::optional<int> authorization_status(permissions kind) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    kind_state& asked = hook.of(kind);
    // Counted even when no status is set and the caller falls back to its own.
    ++asked.asks;
    return asked.status;
}

void request_access(permissions kind, comm::Task<void(bool)>&& completion) {
    prompt_answer answer = prompt_answer::grant;
    {
        hook_state& hook = state();
        const std::lock_guard<std::mutex> lock(hook.mutex);
        kind_state& asked = hook.of(kind);
        // Read when the prompt is shown, not when the status was: a set call between the two steps
        // decides the answer.
        answer = asked.answer;
        if (answer == prompt_answer::later) {
            asked.later.push_back(std::move(completion));
            return;
        }
        if (answer == prompt_answer::never) {
            asked.never.push_back(std::move(completion));
            return;
        }
    }
    // Only grant and refuse get this far, so refuse passes false.
    completion(answer == prompt_answer::grant);
}

}  // namespace nuvik::system_permissions_hook
