/*
 * Turns a reply outside 200 to 299 into an exception. handle_status_response passes such replies
 * to handle_error_response, which reads the error body only for a 4xx status and then picks one of
 * the two token refusals or the general REST exception. The token handlers search the headers kept
 * with the reply for the refused values, fire the exception as an event and then throw it.
 * parse_object serves both this error reading and the record reading in handle_response.
 */
#include "internal/nuvik/rest/handle_response.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/messages/error_response.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

/// What an error reply's body says.
struct error_reply {
    int error_code = 0;
    std::string reason;
    std::string description;
};

error_reply read_error_body(const std::string& body) {
    error_reply error;
    try {
        const ErrorResponse read = value_converter<ErrorResponse>::deserialize(parse_object(body));
        error.error_code = read.error_code;
        error.reason = read.error_reason;
        error.description = read.error_description;
    } catch (const std::exception& e) {
        // The reset keeps a partly filled error from leaving this function. Code 0 matches neither
        // 111 nor 89, so a 401 or 403 with an unreadable body ends as a restapi_exception.
        error = error_reply{};
        error.description = std::string(e.what()) + ", json: " + body;
    }
    return error;
}

}  // namespace

boost::json::value parse_object(const std::string& body) {
    boost::json::value document = json_parse(body);
    if (!document.is_object()) {
        throw std::invalid_argument("not an object");
    }
    return document;
}

void handle_invalid_token_error_response(const response& reply, internal_notifier& notifier,
                                         const std::string& reason,
                                         const std::string& description) {
    secret<std::string> authorization;
    secret<std::string> x_token;
    for (const auto& [name, value] : reply.headers) {
        if (name == "Authorization") {
            authorization = secret<std::string>(value);
            // The scan stops early only when both values are known, in whichever order the headers
            // come. An empty value counts as not found, so with Authorization alone the whole list
            // is read.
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
    const invalid_token_exception refused(reason, description, authorization, x_token);
    notifier.fire(refused);
    throw refused;
}

void handle_invalid_cat_response(const response& reply, internal_notifier& notifier,
                                 std::string_view conference_id, const std::string& reason,
                                 const std::string& description) {
    secret<std::string> token;
    for (const auto& [name, value] : reply.headers) {
        if (name == "X-conf-access-token") {
            token = secret<std::string>(value);
            break;
        }
    }
    const invalid_cat_exception refused(reason, description, conference_id, std::move(token));
    notifier.fire(refused);
    throw refused;
}

void handle_error_response(const response& reply, internal_notifier& notifier) {
    // A 302 or a 503 leaves here with its status alone; its body is not parsed.
    if (!is_client_error_status(reply.status)) {
        throw zarvo::parla::http_exception(reply.status);
    }
    const error_reply error = read_error_body(reply.body);
    if (reply.status == 403 && error.error_code == 111) {
        const std::string conference_id = http_conf::get_conference_id(reply);
        // Without a conference id in the target there is no conference to name in the event, so a
        // 403 with code 111 then falls through to the restapi_exception below.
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

void handle_status_response(const response& reply, internal_notifier& notifier) {
    if (!is_success_status(reply.status)) {
        handle_error_response(reply, notifier);
    }
}

}  // namespace nuvik
