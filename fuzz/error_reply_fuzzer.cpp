// libFuzzer entry point for the reading of error replies: the input is a status line, a request
// target line and the body ("401\n/v1/conferences/c1/join\n{...}"). The reply goes through the
// general error reading and through the telemetry's own. Each must throw the exception its
// table gives for the status, the error code it read and the target, raise the refused-token
// event exactly when it throws the refusal, and throw nothing else.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using parla_fuzz::require;

// Both tokens and the conference token go into every reply built by make_reply, and the event
// handlers compare against the same constants, so a token lost or swapped on the way to an event
// is noticed.
constexpr const char* authorization = "Bearer access";
constexpr const char* x_token = "user-token";
constexpr const char* conference_token = "cat";

/// Digits with an optional "-", wrapping to 32 bits as a status held in a reply may be anything.
std::int32_t read_status(std::string_view text) {
    // Only a leading "-" counts as a sign. Any other non-digit is skipped, so "4x01" reads as 401
    // and an empty line as 0.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    // Unsigned arithmetic wraps where signed overflow would be undefined: "4294967697" is 2^32 +
    // 401 and ends as 401.
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10U + static_cast<std::uint32_t>(c - '0');
        }
    }
    if (negative) {
        // Negation modulo 2^32 turns 1 into 4294967295, whose bits read as -1 once copied into the
        // signed status.
        value = 0U - value;
    }
    std::int32_t status = 0;
    std::memcpy(&status, &value, sizeof status);
    return status;
}

// Counts the refusal events and checks the tokens they carry. The handlers capture `this`, so the
// object must stay at its address while they are registered.
struct refusal_recorder {
    refusal_recorder() {
        ids.push_back(notifier.add_handler<nuvik::invalid_token_exception>(
            [this](const nuvik::invalid_token_exception& e) {
                ++tokens;
                // A mismatch aborts the process rather than throwing, so it cannot be lost in
                // whatever calls the handler.
                require(e.authorization().get_secret_value() == authorization &&
                            e.x_token().get_secret_value() == x_token,
                        "the refused token event carries the request's tokens");
            }));
        ids.push_back(notifier.add_handler<nuvik::invalid_cat_exception>(
            [this](const nuvik::invalid_cat_exception& e) {
                ++cats;
                require(e.conference_access_token().get_secret_value() == conference_token,
                        "the refused conference token event carries the request's token");
            }));
    }

    // Declaration order matters: the notifier refers to the queue, so the queue is built first and
    // destroyed last, and the handler ids go before both.
    std::unique_ptr<nuvik::task_queue> queue = nuvik::task_queue::create("fuzz_error_reply");
    nuvik::internal_notifier notifier{*queue};
    std::vector<std::unique_ptr<nuvik::notifier_handler_id_t>> ids;
    int tokens = 0;
    int cats = 0;
};

// The one instance is built on the first call. Registering its handlers again for each input would
// raise the counts above the single event that the checks demand.
refusal_recorder& recorder() {
    static refusal_recorder instance;
    return instance;
}

nuvik::response make_reply(const std::string& body, std::int32_t status, std::string_view target) {
    return nuvik::response(body, status,
                           {{"Authorization", authorization},
                            {"X-Token", x_token},
                            {"X-conf-access-token", conference_token}},
                           std::string(target));
}

/// Runs `read`, which must throw, and checks what it threw against the table. `cat_refusals`
/// is false for the telemetry reading, whose calls carry no conference access token.
template <class Read>
void check_error_reading(Read&& read, std::int32_t status, const std::string& conference_id,
                         bool cat_refusals) {
    refusal_recorder& events = recorder();
    // The recorder outlives each reading, so counts left by the previous one must be cleared
    // first.
    events.tokens = 0;
    events.cats = 0;
    const bool client_error = nuvik::is_client_error_status(status);
    try {
        // Handlers are tried from top to bottom, so the specific refusals stand ahead of the
        // broader exceptions. A type that none of them matches escapes and ends the run as a
        // crash.
        read();
        require(false, "an error reading returned");
    } catch (const nuvik::invalid_cat_exception& e) {
        require(cat_refusals && status == 403 && e.status() == 403 && e.error_code() == 111 &&
                    !conference_id.empty() && e.conference_id() == conference_id,
                "a refused conference token is a 403 with code 111 for a conference target");
        // The count is read as soon as the exception arrives, without waiting on the queue, so the
        // event must have been handled before the throw.
        require(events.cats == 1 && events.tokens == 0, "one refused conference token event");
    } catch (const nuvik::invalid_token_exception& e) {
        require(status == 401 && e.status() == 401 && e.error_code() == 89,
                "a refused token is a 401 with code 89");
        require(events.tokens == 1 && events.cats == 0, "one refused token event");
    } catch (const zarvo::parla::invalid_token_exception&) {
        require(false, "a refusal without its tokens");
    } catch (const zarvo::parla::restapi_exception& e) {
        require(client_error && e.status() == status, "an error reply is a 4xx with its status");
        // Together with the next check this is the converse of the refusal branches: a reply that
        // qualifies as a refusal may not pass as an ordinary error.
        require(!(status == 401 && e.error_code() == 89), "a 401 with code 89 is a refused token");
        // With `cat_refusals` false, a 403 with code 111 belongs here, even though make_reply
        // attached the conference token header.
        require(!(cat_refusals && status == 403 && e.error_code() == 111 && !conference_id.empty()),
                "a 403 with code 111 for a conference target is a refused conference token");
        require(events.tokens == 0 && events.cats == 0, "no event for an ordinary refusal");
    } catch (const zarvo::parla::http_exception& e) {
        // Even a 200 must end here, since these readings are only meant for errors and may not
        // return.
        require(!client_error && e.status() == status, "an unexpected status is not a 4xx");
        require(events.tokens == 0 && events.cats == 0, "no event for an unexpected status");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    parla_fuzz::log_everything_nowhere();
    // Built after logging is silenced and before the first input, so setup is not part of any
    // input's run.
    recorder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t status_end = input.find('\n');
    const std::int32_t status = read_status(input.substr(0, status_end));
    // Without the test, npos + 1 would wrap to 0 and the status line would be read again as the
    // target. An input of just "401" gives an empty target and an empty body.
    input =
        status_end == std::string_view::npos ? std::string_view() : input.substr(status_end + 1);
    const std::size_t target_end = input.find('\n');
    const std::string_view target = input.substr(0, target_end);
    const std::string body(target_end == std::string_view::npos ? std::string_view()
                                                                : input.substr(target_end + 1));
    // Taken from the same target that the reply carries; an empty id means that no conference
    // token refusal is allowed.
    const std::string conference_id = nuvik::http_conf::get_conference_id(target);

    check_error_reading(
        [&] {
            nuvik::handle_error_response(make_reply(body, status, target), recorder().notifier);
        },
        status, conference_id, true);
    // The same bytes are read again from a fresh reply, so the two readings differ only in the
    // code under test and in the refusals allowed.
    check_error_reading(
        [&] {
            const nuvik::telemetry::response_decorating_socket::response reply(
                make_reply(body, status, target));
            reply.handle_error_response(recorder().notifier);
        },
        status, conference_id, false);
    return 0;
}
