#pragma once

#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/messages/session_requests.hpp"

namespace nuvik {

/// Builder of the session calls. The session factory owns the root one (with "Authorization")
/// and makes `identify` on it; each session owns a child (with "X-Token") for the other calls.
/// Each call returns a new request carrying the chain's headers, root first, then
/// "Content-Type" when it has a body. Writing a body throws `zarvo::parla::json_exception` for
/// an enumeration value without text or a double that is not finite; nothing is returned then.
class http_sess : public http {
public:
    /// A root builder.
    http_sess() = default;
    /// A child of `parent` (each session's builder is a child of the factory's root), which must
    /// outlive it: `http_sess(http::with_parent_tag{}, factory_builder)`.
    http_sess(with_parent_tag tag, const http& parent) : http(tag, parent) {}

    http_sess(http_sess&&) = default;
    http_sess& operator=(http_sess&&) = default;
    // A copy would share the source's parent but not its later header changes; a builder is
    // never copied, a child is made with the tag.
    http_sess(const http_sess&) = delete;
    http_sess& operator=(const http_sess&) = delete;
    ~http_sess() = default;

    /// POST "/v2/users/identify"; the push tokens are sent in the clear. Reply: `UserToken`.
    request identify(const Identify& body) const;
    /// POST "/v1/users/logout", no body. Only the reply's status counts.
    request logout() const;
    /// GET "/v1/conferences/demo", no body. Reply: `ConferenceData`.
    request create_demo_conference() const;
    /// POST "/v1/conferences/create"; both pin codes are sent in the clear. Reply:
    /// `ConferenceData`.
    request create_conference(const CreateConferenceCommand& body) const;
    /// POST "/v1/subscriptions". Only the reply's status counts.
    request subscribe(const SubscriptionRequest& body) const;
    /// DELETE "/v1/subscriptions" with the same body as `subscribe`.
    request unsubscribe(const SubscriptionRequest& body) const;
};

}  // namespace nuvik
