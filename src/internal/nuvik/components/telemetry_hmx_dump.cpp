#include <string_view>
#include <utility>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/components/wall_clock.hpp"
#include "internal/nuvik/rest/handle_response.hpp"

namespace nuvik {

hmx_state_dump_sink telemetry::create_hmx_state_dump_sink(const std::string& conference_id) {
    if (!current_config_.hmx) {
        return hmx_state_dump_sink();
    }
    return [this, conference_id](std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
        return upload_hmx_state_dump(conference_id, std::move(dump));
    };
}

async_result<void> telemetry::upload_hmx_state_dump(
    const std::string& conference_id,
    std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
    // The request holds its own copy of the bytes; the dump goes when this call returns.
    const std::string_view bytes(reinterpret_cast<const char*>(dump->data()), dump->size());
    request upload = http_.hmx_dump(user_id_, conference_id, wall_clock_ms(), bytes);
    dump.reset();
    return guard_.protect(socket_.make_request(std::move(upload)))
        .then([this](response_decorating_socket::response&& reply) {
            if (!is_success_status(reply.status)) {
                reply.handle_error_response(notifier_);
            }
            NUVIK_LOG_DEBUG << "HMX state dump sent";
        })
        .forward();
}

}  // namespace nuvik
