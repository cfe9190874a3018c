/*
 * Keeps one process-wide choice behind a mutex; readers get a copy, so a later change does not
 * reach a queue that was already given its options.
 */
#include "internal/nuvik/media/main_dispatch_hook.hpp"

#include <mutex>

namespace nuvik::main_dispatch_hook {

namespace {

struct hook_state {
    std::mutex mutex;
    main_dispatch_queue::options choice;
};

hook_state& state() {
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static hook_state instance;
    return instance;
}

}  // namespace

void set(main_dispatch_queue::options choice) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.choice = choice;
}

void clear() {
    set(main_dispatch_queue::options());
}

main_dispatch_queue::options current() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    return hook.choice;
}

}  // namespace nuvik::main_dispatch_hook
