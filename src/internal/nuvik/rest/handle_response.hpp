#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/json/converters.hpp"
#include "zarvo/parla/exception.hpp"

// Turning a REST reply into its record or into the exception its status and error body call
// for. Runs on the SDK thread, in the continuation that receives the reply.
//
// `Notifier` is the library's internal notifier: `notifier.fire(event)` calls, synchronously and
// in registration order, every handler registered for the event's type, dropping what a handler
// throws. The refused-token events are raised through it before the exception is thrown, so
// that the request filter already blocks the token when the caller sees the failure.
//
//   status            error code  conference in target  result
//   not 400..499      any         any                   zarvo::parla::http_exception
//   401               89          any                   event, then nuvik::invalid_token_exception
//   403               111         present               event, then nuvik::invalid_cat_exception
//   other 4xx         as read (0 when the body is unreadable)  zarvo::parla::restapi_exception

namespace nuvik {

/// True for a status in 200 to 299.
constexpr bool is_success_status(std::int32_t status) noexcept {
    return static_cast<std::uint32_t>(status) - 200U < 100U;
}

namespace detail {

/// What an error reply says: the code, reason and description of its body, or, when the body
/// cannot be read, code 0, an empty reason and a description made of the reading error's text,
/// ", json: " and the whole body.
struct error_reply {
    int error_code = 0;
    std::string reason;
    std::string description;
};

/// Reads the error body of a 4xx reply; any other status throws `zarvo::parla::http_exception`.
error_reply read_error_reply(const response& reply);

/// The body parsed as JSON. A text that is not JSON throws `zarvo::parla::json_exception`
/// "JSON parse failed: ..."; JSON other than an object throws `std::invalid_argument`
/// "not an object".
boost::json::value parse_object(const std::string& body);

invalid_token_exception make_invalid_token_exception(const response& reply,
                                                     const std::string& reason,
                                                     const std::string& description);

invalid_cat_exception make_invalid_cat_exception(const response& reply,
                                                 std::string_view conference_id,
                                                 const std::string& reason,
                                                 const std::string& description);

}  // namespace detail

/// Raises the refused access or user token, with the "Authorization" and "X-Token" values the
/// request carried, as a `nuvik::invalid_token_exception` event, then throws it.
template <class Notifier>
[[noreturn]] void handle_invalid_token_error_response(const response& reply, Notifier& notifier,
                                                      const std::string& reason,
                                                      const std::string& description) {
    const invalid_token_exception refused =
        detail::make_invalid_token_exception(reply, reason, description);
    notifier.fire(refused);
    throw refused;
}

/// Raises the refused conference access token of `conference_id`, with the
/// "X-conf-access-token" value the request carried, as a `nuvik::invalid_cat_exception` event,
/// then throws it.
template <class Notifier>
[[noreturn]] void handle_invalid_cat_response(const response& reply, Notifier& notifier,
                                              std::string_view conference_id,
                                              const std::string& reason,
                                              const std::string& description) {
    const invalid_cat_exception refused =
        detail::make_invalid_cat_exception(reply, conference_id, reason, description);
    notifier.fire(refused);
    throw refused;
}

/// Throws the exception that a reply outside 200 to 299 stands for (table above).
template <class Notifier>
[[noreturn]] void handle_error_response(const response& reply, Notifier& notifier) {
    const detail::error_reply error = detail::read_error_reply(reply);
    if (reply.status == 403 && error.error_code == 111) {
        const std::string conference_id = http_conf::get_conference_id(reply);
        if (!conference_id.empty()) {
            handle_invalid_cat_response(reply, notifier, conference_id, error.reason,
                                        error.description);
        }
    } else if (reply.status == 401 && error.error_code == 89) {
        handle_invalid_token_error_response(reply, notifier, error.reason, error.description);
    }
    throw zarvo::parla::restapi_exception(reply.status, error.error_code, error.reason,
                                          error.description);
}

/// For a call whose reply carries no record: returns for a status in 200 to 299, whatever the
/// body, and throws as `handle_error_response` otherwise.
template <class Notifier>
void handle_status_response(const response& reply, Notifier& notifier) {
    if (!is_success_status(reply.status)) {
        handle_error_response(reply, notifier);
    }
}

/// The record `T` of a 2xx reply, read from its JSON object; any other status throws as
/// `handle_error_response`. A body that is not JSON, not an object or holds an error for `T`
/// fails (`zarvo::parla::json_exception`, `std::invalid_argument`), after every diagnostic has
/// been logged; warnings alone leave their members at their defaults.
template <class T, class Notifier>
T handle_response(response&& reply, Notifier& notifier) {
    if (!is_success_status(reply.status)) {
        handle_error_response(reply, notifier);
    }
    return value_converter<T>::deserialize(detail::parse_object(reply.body));
}

}  // namespace nuvik
