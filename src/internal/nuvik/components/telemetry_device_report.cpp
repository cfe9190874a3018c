#include <exception>
#include <utility>

#include "internal/nuvik/components/device_reader.hpp"
#include "internal/nuvik/components/device_report.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/components/wall_clock.hpp"
#include "internal/nuvik/rest/handle_response.hpp"

namespace nuvik {

void telemetry::send_device_report() {
    if (!current_config_.device) {
        return;
    }
    // A reader whose thread cannot start throws here, out of the configuration cycle.
    guard_.protect(device_reader::get(queue_))
        .then([this](device_info&& info) {
            // Stamped once the facts are in; the path carries the same value as the body.
            const telemetry_api::Device report =
                make_device_report(std::move(info), user_id_, sdk_version_, wall_clock_ms());
            NUVIK_LOG_DEBUG << device_report_log_text(report);
            return socket_.make_request(http_.device(report));
        })
        .then([this](response_decorating_socket::response&& reply) {
            if (!is_success_status(reply.status)) {
                reply.handle_error_response(notifier_);
            }
            NUVIK_LOG_DEBUG << "Device info telemetry data sent";
        })
        .on_error([](std::exception_ptr&& error) {
            NUVIK_LOG_ERROR << "Error sending the device report: " << error;
        });
}

}  // namespace nuvik
