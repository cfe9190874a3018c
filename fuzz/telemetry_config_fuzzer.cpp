// libFuzzer entry point for the telemetry configuration: every input is the body of a 200 reply
// to the configuration call, read the telemetry's way, turned into the configuration it stands
// for and written as the text the component logs. The reading may throw
// `zarvo::parla::json_exception` or, for a body that is not an object, `std::invalid_argument`;
// whatever is applied keeps the settings of a feature that is off at zero.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using nuvik::telemetry;
using parla_fuzz::require;

struct reply_reader {
    std::unique_ptr<nuvik::task_queue> queue = nuvik::task_queue::create("fuzz_telemetry");
    nuvik::internal_notifier notifier{*queue};
};

reply_reader& reader() {
    static reply_reader instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    parla_fuzz::log_everything_nowhere();
    reader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    telemetry::response_decorating_socket::response reply(
        nuvik::response(std::move(body), 200, {}, "/v1/telemetry/metrics/configuration"));
    try {
        const auto read = nuvik::handle_response<nuvik::telemetry_api::sdkConfiguration>(
            std::move(reply), reader().notifier);
        const telemetry::config applied = telemetry::config::from_reply(read);
        const std::string text = applied.to_string();
        require(text.rfind("device=", 0) == 0, "the configuration text starts with the device");
        require(applied.ttl >= 0, "a ttl of zero or less fetches no more");
        require(applied.webrtc || (applied.batch == 0 && applied.sampling_freq == 0),
                "the statistics settings count only when statistics are on");
        require(applied.hmx || (!applied.send_logs && !applied.debug),
                "the log level counts only when state dumps are on");
        require(!applied.debug || applied.send_logs, "a debug level is a log level");
    } catch (const zarvo::parla::json_exception&) {
    } catch (const std::invalid_argument&) {
        // "not an object"
    }
    return 0;
}
