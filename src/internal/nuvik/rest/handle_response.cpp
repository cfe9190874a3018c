#include "internal/nuvik/rest/handle_response.hpp"

#include <exception>
#include <stdexcept>

#include "internal/nuvik/rest/messages/error_response.hpp"

namespace nuvik::detail {

namespace {

bool is_client_error_status(std::int32_t status) noexcept {
    return static_cast<std::uint32_t>(status) - 400U < 100U;
}

}  // namespace

boost::json::value parse_object(const std::string& body) {
    boost::json::value document = json_parse(body);
    if (!document.is_object()) {
        throw std::invalid_argument("not an object");
    }
    return document;
}

error_reply read_error_reply(const response& reply) {
    if (!is_client_error_status(reply.status)) {
        throw zarvo::parla::http_exception(reply.status);
    }
    error_reply error;
    try {
        const ErrorResponse body =
            value_converter<ErrorResponse>::deserialize(parse_object(reply.body));
        error.error_code = body.error_code;
        error.reason = body.error_reason;
        error.description = body.error_description;
    } catch (const std::exception& e) {
        // The status still counts: the reading error and the raw body become the description.
        error = error_reply{};
        error.description = std::string(e.what()) + ", json: " + reply.body;
    }
    return error;
}

invalid_token_exception make_invalid_token_exception(const response& reply,
                                                     const std::string& reason,
                                                     const std::string& description) {
    secret<std::string> authorization;
    secret<std::string> x_token;
    for (const auto& [name, value] : reply.headers) {
        if (name == "Authorization") {
            authorization = secret<std::string>(value);
            if (!x_token.get_secret_value().empty()) {
                break;
            }
        } else if (name == "X-Token") {
            x_token = secret<std::string>(value);
            if (!authorization.get_secret_value().empty()) {
                break;
            }
        }
    }
    return invalid_token_exception(reason, description, authorization, x_token);
}

invalid_cat_exception make_invalid_cat_exception(const response& reply,
                                                 std::string_view conference_id,
                                                 const std::string& reason,
                                                 const std::string& description) {
    secret<std::string> token;
    for (const auto& [name, value] : reply.headers) {
        if (name == "X-conf-access-token") {
            token = secret<std::string>(value);
            break;
        }
    }
    return invalid_cat_exception(reason, description, conference_id, std::move(token));
}

}  // namespace nuvik::detail
