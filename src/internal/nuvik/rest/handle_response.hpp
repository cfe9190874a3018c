#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/json/converters.hpp"

// Turning a REST reply into its record or into the exception its status and error body call
// for. Runs on the SDK thread, in the continuation that receives the reply.
//
// The refused-token events are raised on the internal notifier, whose handlers run at once and
// block the token in the request filter, before the exception is thrown: the caller sees the
// failure when later requests carrying the token already fail.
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

/// True for a status in 400 to 499.
constexpr bool is_client_error_status(std::int32_t status) noexcept {
    return static_cast<std::uint32_t>(status) - 400U < 100U;
}

/// The body parsed as JSON. A text that is not JSON throws `zarvo::parla::json_exception`
/// "JSON parse failed: ..."; JSON other than an object throws `std::invalid_argument`
/// "not an object".
boost::json::value parse_object(const std::string& body);

/// Raises the refused access or user token, with the "Authorization" and "X-Token" values the
/// request carried, as a `nuvik::invalid_token_exception` event, then throws it.
[[noreturn]] void handle_invalid_token_error_response(const response& reply,
                                                      internal_notifier& notifier,
                                                      const std::string& reason,
                                                      const std::string& description);

/// Raises the refused conference access token of `conference_id`, with the
/// "X-conf-access-token" value the request carried, as a `nuvik::invalid_cat_exception` event,
/// then throws it.
[[noreturn]] void handle_invalid_cat_response(const response& reply, internal_notifier& notifier,
                                              std::string_view conference_id,
                                              const std::string& reason,
                                              const std::string& description);

/// Throws the exception that a reply outside 200 to 299 stands for (table above). An error
/// body that cannot be read never hides the status: it gives code 0, an empty reason and a
/// description made of the reading error, ", json: " and the whole body.
[[noreturn]] void handle_error_response(const response& reply, internal_notifier& notifier);

/// For a call whose reply carries no record: returns for a status in 200 to 299, whatever the
/// body, and throws as `handle_error_response` otherwise.
void handle_status_response(const response& reply, internal_notifier& notifier);

/// The record `T` of a 2xx reply, read from its JSON object. Any other status goes to the error
/// reading of the reply's type: `handle_error_response` for a plain `response`, the reply's own
/// `handle_error_response(notifier)` for every other reply type (the telemetry replies read their
/// errors their own way, and never reach the general reading). A body that is not JSON, not an
/// object or holds an error for `T` fails (`zarvo::parla::json_exception`,
/// `std::invalid_argument`), after every diagnostic has been logged; warnings alone leave their
/// members at their defaults.
template <class T, class Reply>
T handle_response(Reply&& reply, internal_notifier& notifier) {
    static_assert(!std::is_lvalue_reference_v<Reply>, "a reply is handled once, moved in");
    if (!is_success_status(reply.status)) {
        if constexpr (std::is_same_v<std::decay_t<Reply>, response>) {
            handle_error_response(reply, notifier);
        } else {
            reply.handle_error_response(notifier);
        }
    }
    return value_converter<T>::deserialize(parse_object(reply.body));
}

}  // namespace nuvik
