/*
 * Keeps one process-wide override path behind three free functions; its default, std::nullopt,
 * means that no file has been named.
 */
#include "internal/nuvik/components/io/assets_locator_hook.hpp"

#include <utility>

#include "internal/nuvik/common/hook_value.hpp"

namespace nuvik::assets_locator_hook {

namespace {

// The function-local static is created on first use, so it is ready even for a call made during
// static initialisation.
hook_value<std::optional<std::filesystem::path>>& hook() {
    static hook_value<std::optional<std::filesystem::path>> instance(std::nullopt);
    return instance;
}

}  // namespace

void set(std::filesystem::path own_file) {
    hook().set(std::move(own_file));
}

void clear() {
    hook().reset();
}

std::optional<std::filesystem::path> own_file() {
    return hook().current();
}

}  // namespace nuvik::assets_locator_hook
