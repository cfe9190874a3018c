// libFuzzer entry point for the JSON reader: every input is parsed and read with the reader of
// every service record, once as a parsed document and once as the body of a 200 reply. A read
// may deliver its record or throw `zarvo::parla::json_exception`, and a reply whose body is not
// an object `std::invalid_argument`; any other exception escapes and is reported as a crash,
// like a sanitizer finding. scripts/fuzz-smoke.sh shows how the targets are run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "json/sample_records.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

struct reply_reader {
    std::unique_ptr<nuvik::task_queue> queue = nuvik::task_queue::create("fuzz_json");
    nuvik::internal_notifier notifier{*queue};

    template <class... Records>
    void read(const std::string& body) {
        (read_one<Records>(body), ...);
    }

private:
    template <class Record>
    void read_one(const std::string& body) {
        try {
            nuvik::handle_response<Record>(nuvik::response(body, 200, {}, "/v1/fuzz"), notifier);
        } catch (const zarvo::parla::json_exception&) {
        } catch (const std::invalid_argument&) {
            // "not an object"
        }
    }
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        parla_sample::parse_and_read_with_every_sample(text);
    } catch (const zarvo::parla::json_exception&) {
        // Rejected by the parser: the expected outcome for most inputs.
    }
    reader()
        .read<nuvik::JoinConferenceResponse, nuvik::StartStopMediaResponse,
              nuvik::ReserveSlotResponse, nuvik::UserToken, nuvik::ConferenceData>(text);
    return 0;
}
