#include <exception>
#include <string>
#include <utility>

#include "internal/nuvik/components/telemetry.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

/// What a telemetry error reply's body says: empty when it cannot be read, but for a
/// description made of the reading error and the body, so that the status is never hidden.
telemetry_api::responseError read_error_body(const std::string& body) {
    try {
        return value_converter<telemetry_api::responseError>::deserialize(parse_object(body));
    } catch (const std::exception& e) {
        telemetry_api::responseError unreadable;
        unreadable.error_description = std::string(e.what()) + ", json: " + body;
        return unreadable;
    }
}

}  // namespace

async_result<telemetry::response_decorating_socket::response>
telemetry::response_decorating_socket::make_request(request&& r) {
    return rest_.make_request(std::move(r)).then([](nuvik::response&& reply) {
        return response(std::move(reply));
    });
}

void telemetry::response_decorating_socket::response::handle_error_response(
    internal_notifier& notifier) const {
    if (!is_client_error_status(status)) {
        throw zarvo::parla::http_exception(status);
    }
    const telemetry_api::responseError error = read_error_body(body);
    // Only the refused access or user token is special here: telemetry calls carry no
    // conference access token, so a 403 with code 111 is an ordinary refusal.
    if (status == 401 && error.error_code == 89) {
        handle_invalid_token_error_response(*this, notifier, error.error, error.error_description);
    }
    throw zarvo::parla::restapi_exception(status, error.error_code, error.error,
                                          error.error_description);
}

}  // namespace nuvik
