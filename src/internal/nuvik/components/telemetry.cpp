#include "internal/nuvik/components/telemetry.hpp"

#include <utility>

#include "internal/nuvik/components/telemetry_fault_hook.hpp"

namespace nuvik {

async_destructible_ptr<telemetry> telemetry::create(
    task_queue& /*queue*/, internal_notifier& /*notifier*/, const http& /*parent*/,
    rest_api_socket& /*rest*/, const std::string& /*user_id*/, const std::string& /*sdk_version*/) {
    telemetry_fault_hook::check();
    return async_destructible_base_do_create();
}

async_result<void> telemetry::destroy(async_destructible_ptr<telemetry> target) {
    return async_destructible_deleter<telemetry>::destroy(std::move(target));
}

async_result<void> telemetry::prepare_destruction() {
    return make_resolved<void>();
}

}  // namespace nuvik
