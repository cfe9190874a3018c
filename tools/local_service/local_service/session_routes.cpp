/*
 * Fills a server with canned replies, so that a client can identify itself, fetch its telemetry
 * settings, upload reports, subscribe and log out. Identification alone computes its reply, from a
 * counter that lives on between requests; the other routes give the same reply each time.
 */
#include "local_service/session_routes.hpp"

#include <boost/json/object.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "local_service/messages.hpp"
#include "local_service/server.hpp"

namespace local_service {

void add_session_routes(server& service) {
    // The handler's copy of the pointer keeps the counter alive after this function returns. Each
    // call makes a counter of its own, so a second server starts again at 1.
    const auto identified = std::make_shared<std::atomic<unsigned long long>>(0);
    service.add_route("POST", "/v2/users/identify", [identified](const recorded_request&) {
        // Incremented once per request, so the token and the user id of one reply carry the same
        // number.
        const std::string n = std::to_string(++*identified);
        return json_reply(boost::json::object{{"jwt_user_token", "local-user-token-" + n},
                                              {"user_id", "local-user-" + n},
                                              {"wsUri", session_ws_uri}});
    });
    service.add_route("GET", "/v1/telemetry/metrics/configuration",
                      json_reply(boost::json::object{
                          {"device", {{"enabled", false}}},
                          {"hmx", {{"enabled", false}}},
                          {"ttl", 0},
                          {"webrtc", {{"batch", 0}, {"enabled", false}, {"samplingFreqSec", 0}}}}));
    // Both uploads name a time or a conference in their path.
    service.add_prefix_route("PUT", "/v1/telemetry/metrics/device/users/", reply{});
    service.add_prefix_route("POST", "/v1/telemetry/metrics/webrtc/conferences/", reply{});
    service.add_route("POST", "/v1/users/logout", reply{});
    service.add_route("POST", "/v1/subscriptions", reply{});
    service.add_route("DELETE", "/v1/subscriptions", reply{});
}

}  // namespace local_service
