#include "internal/nuvik/rest/http_session.hpp"

#include <cstdint>
#include <string>

#include "internal/nuvik/rest/json/converters.hpp"

namespace nuvik {

namespace {

/// The writing policy of the two bodies that must carry secrets: each secret is written as its
/// plain value. Every other body is written under `noop_custom_serializer`, which does not
/// compile for a secret.
struct secret_serializer {
    static boost::json::value serialize(const secret<std::string>& value) {
        const std::string& text = value.get_secret_value();
        return boost::json::value(boost::json::string_view(text.data(), text.size()));
    }
    static boost::json::value serialize(const secret<int>& value) {
        return boost::json::value(static_cast<std::int64_t>(value.get_secret_value()));
    }
};

}  // namespace

request http_sess::identify(const Identify& body) const {
    return with_json_body<secret_serializer>(
        make_req("/v2/users/identify", request::req_method::POST), body);
}

request http_sess::logout() const {
    return make_req("/v1/users/logout", request::req_method::POST);
}

request http_sess::create_demo_conference() const {
    return make_req("/v1/conferences/demo", request::req_method::GET);
}

request http_sess::create_conference(const CreateConferenceCommand& body) const {
    return with_json_body<secret_serializer>(
        make_req("/v1/conferences/create", request::req_method::POST), body);
}

request http_sess::subscribe(const SubscriptionRequest& body) const {
    return with_json_body(make_req("/v1/subscriptions", request::req_method::POST), body);
}

request http_sess::unsubscribe(const SubscriptionRequest& body) const {
    return with_json_body(make_req("/v1/subscriptions", request::req_method::DELETE), body);
}

}  // namespace nuvik
