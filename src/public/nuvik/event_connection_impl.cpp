#include "public/nuvik/event_connection_impl.hpp"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace nuvik {

namespace {

/// The ids of handlers that may still be registered. A connection can be dropped on any thread
/// at any time, also while statics go, so the reserve itself is never destroyed.
struct registration_id_reserve {
    std::mutex mutex;
    std::vector<const notifier_handler_id_t*> ids;
};

registration_id_reserve& the_reserve() {
    static registration_id_reserve* const reserve =
        std::make_unique<registration_id_reserve>().release();
    return *reserve;
}

}  // namespace

void prepare_registration_id_reserve() {
    (void)the_reserve();
}

void keep_in_reserve::operator()(notifier_handler_id_t* id) const noexcept {
    registration_id_reserve& reserve = the_reserve();
    const std::lock_guard<std::mutex> lock(reserve.mutex);
    try {
        reserve.ids.push_back(id);
    } catch (const std::bad_alloc&) {
        // Unreachable then, but still never freed: its address is not reused.
    }
}

}  // namespace nuvik
