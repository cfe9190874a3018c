/*
 * Builds the session calls on fixed paths; identify and create_conference write their records
 * under secret_serializer, because the default policy is not the one chosen for bodies with
 * secrets.
 */
#include "internal/nuvik/rest/http_session.hpp"

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/json/secret_serializer.hpp"

namespace nuvik {

request http_sess::identify(const Identify& body) const {
    return with_json_body<secret_serializer>(
        make_req("/v2/users/identify", request::req_method::POST), body);
}

request http_sess::logout() const {
    return make_req("/v1/users/logout", request::req_method::POST);
}

// No segment follows "demo", so get_conference_id finds no conference in this target, and a 403
// with code 111 becomes a restapi_exception.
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
