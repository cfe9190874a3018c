#include "internal/nuvik/components/io/assets_locator_hook.hpp"

#include <mutex>
#include <utility>

namespace nuvik::assets_locator_hook {

namespace {

struct hook_state {
    std::mutex mutex;
    std::optional<std::filesystem::path> own_file;
};

hook_state& state() {
    static hook_state instance;
    return instance;
}

}  // namespace

void set(std::filesystem::path own_file) {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.own_file = std::move(own_file);
}

void clear() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    hook.own_file.reset();
}

std::optional<std::filesystem::path> own_file() {
    hook_state& hook = state();
    const std::lock_guard<std::mutex> lock(hook.mutex);
    return hook.own_file;
}

}  // namespace nuvik::assets_locator_hook
