/*
 * Builds the error texts of the library's exceptions and keeps their details. Each constructor
 * hands one finished text up its chain of bases to `exception`, which stores it and returns it
 * from `what()`. Classes with further data, such as an HTTP status or a pair of states, keep it in
 * fields of their own, so callers need not parse the text. The destructors are defaulted here
 * rather than in the class definitions, so their code belongs to this file.
 */
#include "zarvo/parla/exception.hpp"

#include <utility>

#include "zarvo/parla/services/session.hpp"

namespace zarvo::parla {

namespace {

// Composed texts are built completely before the base is constructed with them.
std::string join(const char* prefix, const std::string& text) {
    // The prefix must be a non-null, null-terminated string. An empty text is allowed and leaves
    // the prefix alone.
    std::string out(prefix);
    out += text;
    return out;
}

}  // namespace

exception::exception(const std::string& message) : message_(message) {}
exception::~exception() = default;
const char* exception::what() const noexcept {
    // The pointer leads into this object's own string, so it must not be used once the exception
    // is destroyed or assigned to. A text holding a null character appears to end there.
    return message_.c_str();
}

// The reason "issuer shutting down", for example, reads "Operation canceled: issuer shutting
// down".
async_operation_canceled::async_operation_canceled(const std::string& reason)
    : exception(join("Operation canceled: ", reason)) {}
async_operation_canceled::~async_operation_canceled() = default;

// The base is initialised before the fields, so both strings are still whole when the joined text
// is made; only then are they moved away. Context "body" and message "bad value" give "body: bad
// value" from `what()`, while the two parts stay separately available in this class's own fields.
json_exception::json_exception(std::string&& message, std::string&& context)
    : exception(context + ": " + message),
      message_(std::move(message)),
      context_(std::move(context)) {}
json_exception::~json_exception() = default;

jwt_exception::jwt_exception(const std::string& reason)
    : exception(join("Ill-formed JWT: ", reason)) {}
jwt_exception::~jwt_exception() = default;

io_exception::io_exception(const std::string& message) : exception(message) {}
io_exception::~io_exception() = default;

security_check_exception::security_check_exception(const std::string& message)
    : io_exception(message) {}
security_check_exception::~security_check_exception() = default;

signaling_channel_exception::signaling_channel_exception(const std::string& message)
    : io_exception(message) {}
signaling_channel_exception::~signaling_channel_exception() = default;

// Status 503 gives "Unexpected http status code: 503", and the number itself is kept in `status_`.
http_exception::http_exception(int status)
    : io_exception(join("Unexpected http status code: ", std::to_string(status))),
      status_(status) {}
http_exception::~http_exception() = default;

// Only the description enters the text. The status, the error code and the reason are kept in
// fields alone, so a log of `what()` does not show them.
restapi_exception::restapi_exception(int status, int error_code, const std::string& reason,
                                     const std::string& description)
    : io_exception(join("REST API returned error: ", description)),
      status_(status),
      error_code_(error_code),
      reason_(reason),
      description_(description) {}
restapi_exception::~restapi_exception() = default;

// Adds no text or data of its own: `what()` still starts with "REST API returned error: ", so this
// case is told apart by its type.
invalid_token_exception::invalid_token_exception(int status, int error_code,
                                                 const std::string& reason,
                                                 const std::string& description)
    : restapi_exception(status, error_code, reason, description) {}
invalid_token_exception::~invalid_token_exception() = default;

session_exception::session_exception(const std::string& message) : exception(message) {}
session_exception::~session_exception() = default;

conference_exception::conference_exception(const std::string& message) : exception(message) {}
conference_exception::~conference_exception() = default;

// Actual "left" and required "joined" give "Invalid conference state: left, required: joined".
// Swapping the arguments would still compile, as both are strings.
conference_state_exception::conference_state_exception(const std::string& actual,
                                                       const std::string& required)
    : conference_exception(join("Invalid conference state: ", actual) + ", required: " + required),
      actual_(actual),
      required_(required) {}
conference_state_exception::~conference_state_exception() = default;

media_engine_exception::media_engine_exception(const std::string& message)
    : conference_exception(message) {}
media_engine_exception::~media_engine_exception() = default;

peer_connection_failed_exception::peer_connection_failed_exception(const std::string& message)
    : media_engine_exception(message) {}
peer_connection_failed_exception::~peer_connection_failed_exception() = default;

hmx_error_exception::hmx_error_exception(const std::string& message)
    : media_engine_exception(message) {}
hmx_error_exception::~hmx_error_exception() = default;

create_answer_exception::create_answer_exception(const std::string& message)
    : media_engine_exception(message) {}
create_answer_exception::~create_answer_exception() = default;

remote_description_exception::remote_description_exception(const std::string& message)
    : media_engine_exception(message) {}
remote_description_exception::~remote_description_exception() = default;

// Takes no message, so every instance carries this same fixed text.
create_peer_connection_exception::create_peer_connection_exception()
    : media_engine_exception("CreatePeerConnectionError") {}
create_peer_connection_exception::~create_peer_connection_exception() = default;

ice_candidate_exception::ice_candidate_exception(const std::string& message)
    : media_engine_exception(message) {}
ice_candidate_exception::~ice_candidate_exception() = default;

media_stream_exception::media_stream_exception() : media_engine_exception("MediaStreamError") {}
media_stream_exception::~media_stream_exception() = default;

peer_connection_disconnected_exception::peer_connection_disconnected_exception(
    const std::string& message)
    : media_engine_exception(message) {}
peer_connection_disconnected_exception::~peer_connection_disconnected_exception() = default;

spatial_placement_exception::spatial_placement_exception(const std::string& message)
    : exception(message) {}
spatial_placement_exception::~spatial_placement_exception() = default;

media_exception::media_exception(const std::string& message) : exception(message) {}
media_exception::~media_exception() = default;

namespace services {

// The states are written as their numeric values: actual 2 and required 1 give "Invalid session
// state: 2, required: 1". Renumbering the enumeration therefore changes the text, while the fields
// keep the typed states.
session::state_exception::state_exception(state actual, state required)
    : session_exception(join("Invalid session state: ", std::to_string(static_cast<int>(actual))) +
                        ", required: " + std::to_string(static_cast<int>(required))),
      actual_(actual),
      required_(required) {}
session::state_exception::~state_exception() = default;

}  // namespace services

}  // namespace zarvo::parla
