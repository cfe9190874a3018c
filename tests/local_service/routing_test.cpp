// The local service's routes: prefix routes, replies held until the test releases them, and the
// times at which requests arrive and are answered.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "local_service/server.hpp"
#include "local_service/session_routes.hpp"
#include "local_service/test_client.hpp"

namespace {

using namespace local_service_test;
using namespace std::chrono_literals;
using local_service::recorded_request;
using local_service::reply;

// The routes are added from the shortest prefix to the longest, with an exact route in between,
// and the cases show that the choice follows the match and not the order of adding.
TEST(LocalServiceRouting, AnExactRouteWinsThenTheLongestPrefix) {
    local_service::server service;
    service.add_prefix_route("PUT", "/dump/", reply{201, {}, "any dump", {}});
    service.add_prefix_route("PUT", "/dump/c1/", [](const recorded_request& request) {
        return reply{202, {}, "c1 " + request.target, {}};
    });
    service.add_route("PUT", "/dump/c1/u1", reply{203, {}, "exact", {}});
    // The same method and path as the exact route above. Both stay in force: the exact one answers
    // the bare path, and this one answers whatever continues it.
    service.add_prefix_route("PUT", "/dump/c1/u1", reply{206, {}, "longest", {}});

    struct route_case {
        http::verb method;
        const char* target;
        unsigned status;
        const char* body;
    };
    // The path ending in 1700000000123 matches all three prefixes, and the longest answers. The
    // query string is part of the target that the handler sees. "/dump" lacks the final slash of
    // "/dump/" and matches nothing, and a GET finds no route because the method has to match too.
    const route_case cases[] = {
        {http::verb::put, "/dump/c1/u1", 203, "exact"},
        {http::verb::put, "/dump/c1/u1/1700000000123", 206, "longest"},
        {http::verb::put, "/dump/c1/u2/17?x=1", 202, "c1 /dump/c1/u2/17?x=1"},
        {http::verb::put, "/dump/c2/u1/17", 201, "any dump"},
        {http::verb::put, "/dump", 404, "no route"},
        {http::verb::get, "/dump/c1/u1/17", 404, "no route"},
    };
    test_client client;
    // connect() gives an error code, which is false on success. All the cases then share this one
    // connection, so each reply must be read before the next request is sent.
    ASSERT_FALSE(client.connect());
    for (const auto& each : cases) {
        client.send(each.method, each.target);
        http::response<http::string_body> response;
        ASSERT_FALSE(client.receive(response)) << each.target;
        EXPECT_EQ(response.result_int(), each.status) << each.target;
        EXPECT_EQ(response.body(), each.body) << each.target;
    }

    // A later prefix route for the same pair replaces the earlier one.
    service.add_prefix_route("PUT", "/dump/", reply{200, {}, "replaced", {}});
    client.send(http::verb::put, "/dump/c2/u1/18");
    EXPECT_EQ(client.receive_status(), 200U);
}

// Three requests with different fates: one without a route, one delayed, and one cut off while it
// is being sent. All three are recorded, but only the first two get a reply time.
TEST(LocalServiceRouting, RecordsWhenEachRequestArrivedAndWhenItsReplyWasWritten) {
    local_service::server service;
    service.add_route("GET", "/slow", reply{200, {}, "late", 50ms});
    service.add_route("POST", "/upload", reply{200, {}, "stored", {}});

    test_client client;
    ASSERT_FALSE(client.connect());
    client.send(http::verb::get, "/unknown");
    EXPECT_EQ(client.receive_status(), 404U);
    client.send(http::verb::get, "/slow");
    EXPECT_EQ(client.receive_status(), 200U);

    // Set after the first two requests have been answered and before the upload connects, so that
    // the upload is the one cut.
    service.reset_request_writes(1);
    test_client cut;
    ASSERT_FALSE(cut.connect());
    beast::error_code ignored;
    http::request<http::string_body> large(http::verb::post, "/upload", 11);
    large.set("Host", "localhost");
    // 16 MiB, so that the client is still writing when the connection is reset. The write may
    // therefore fail, and its error is deliberately not checked.
    large.body() = std::string(16 * 1024 * 1024, 'x');
    large.prepare_payload();
    http::write(cut.stream(), large, ignored);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(requests[i].replied_at.has_value()) << i;
        EXPECT_LE(requests[i].received_at, *requests[i].replied_at) << i;
    }
    // The client sends one request at a time, so the times must follow in sequence. The reply time
    // is taken after the delay, which is why the gap is at least 50 ms.
    EXPECT_GE(*requests[1].replied_at - requests[1].received_at, 50ms) << "the delay";
    EXPECT_GE(requests[1].received_at, *requests[0].replied_at) << "sent after the first reply";
    EXPECT_GE(requests[2].received_at, requests[1].received_at);
    EXPECT_FALSE(requests[2].replied_at.has_value()) << "cut before any reply";
}

TEST(LocalServiceRouting, HeldRepliesWaitForTheReleaseWhileOtherRequestsAreServed) {
    local_service::server service;
    service.add_route("POST", "/v1/conferences/C/leave", reply{200, {}, "left", {}});
    service.add_route("GET", "/other", reply{200, {}, "other", {}});
    // Without a count, the hold takes a single request.
    const auto hold = service.hold_replies("POST", "/v1/conferences/C/leave");

    test_client held;
    ASSERT_FALSE(held.connect());
    held.send(http::verb::post, "/v1/conferences/C/leave", R"({"reason":"hangUp"})");
    // Waits until the service has the request in hand. Only then is it certain that the requests
    // below arrive while a reply is being held.
    ASSERT_TRUE(hold.wait_until_reached(5s));
    EXPECT_EQ(hold.reached(), 1U);

    // Another connection, and a request the hold does not name, are answered meanwhile.
    test_client other;
    ASSERT_FALSE(other.connect());
    other.send(http::verb::get, "/other");
    EXPECT_EQ(other.receive_status(), 200U);
    // The query makes this a different target, so neither the hold nor the exact route applies to
    // it.
    other.send(http::verb::post, "/v1/conferences/C/leave?x");
    EXPECT_EQ(other.receive_status(), 404U);

    // A snapshot in order of arrival: the held request, /other, then the one with the query. It
    // does not change afterwards, so it is fetched again after the release.
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].body, R"({"reason":"hangUp"})") << "recorded while held";
    EXPECT_TRUE(requests[0].complete);
    EXPECT_FALSE(requests[0].replied_at.has_value());

    // The reply is chosen when released, by the routes of that moment.
    service.add_route("POST", "/v1/conferences/C/leave", reply{500, {}, "failed", {}});
    hold.release();
    http::response<http::string_body> response;
    ASSERT_FALSE(held.receive(response));
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response.body(), "failed");
    requests = service.requests();
    ASSERT_TRUE(requests[0].replied_at.has_value());
    // The held request arrived first but was answered after the last one.
    EXPECT_GT(*requests[0].replied_at, *requests[2].replied_at);

    // The hold took one request: the next one is answered at once.
    held.send(http::verb::post, "/v1/conferences/C/leave");
    EXPECT_EQ(held.receive_status(), 500U);
}

TEST(LocalServiceRouting, AHoldTakesItsCountOfRequestsInTheOrderHoldsWereMade) {
    local_service::server service;
    service.add_route("POST", "/error", reply{200, {}, {}, {}});
    // A count of -1 sets no limit: this hold keeps taking requests until it is released.
    const auto every = service.hold_replies("POST", "/error", -1);
    // Not const, because the handle is moved from further down.
    auto first_two = service.hold_replies("POST", "/error", 2);

    // A connection waiting for a held reply is occupied, so each request to be held at the same
    // time needs a client of its own.
    std::vector<std::unique_ptr<test_client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<test_client>());
        ASSERT_FALSE(clients.back()->connect());
        clients.back()->send(http::verb::post, "/error");
    }
    // All three have to be in the first hold before the zero on the next line means anything.
    ASSERT_TRUE(every.wait_until_reached(5s, 3));
    EXPECT_EQ(first_two.reached(), 0U) << "the earlier hold takes every request first";

    every.release();
    for (const auto& client : clients) {
        EXPECT_EQ(client->receive_status(), 200U);
    }

    // With the first hold over, the second takes the next two; dropping its handle releases them.
    for (const auto& client : clients) {
        client->send(http::verb::post, "/error");
    }
    // The second hold keeps two of the three new requests and the third is answered directly.
    // Which client that is depends on timing, so no reply is read until the hold is over. The wait
    // for six requests, three from each round, makes sure that the third has arrived too.
    EXPECT_TRUE(first_two.wait_until_reached(5s, 2));
    EXPECT_TRUE(service.wait_for_requests(6, 5s));
    { const auto dropped = std::move(first_two); }
    for (const auto& client : clients) {
        EXPECT_EQ(client->receive_status(), 200U);
    }
}

TEST(LocalServiceRouting, AServiceThatStopsDropsTheRepliesItHolds) {
    // Kept in an optional so that the service can be destroyed in the middle of the test, while
    // the client and the hold handle live on.
    std::optional<local_service::server> service(std::in_place);
    service->add_route("POST", "/leave", reply{200, {}, {}, {}});
    auto hold = service->hold_replies("POST", "/leave");

    test_client client;
    ASSERT_FALSE(client.connect());
    client.send(http::verb::post, "/leave");
    ASSERT_TRUE(hold.wait_until_reached(5s));
    service.reset();

    // A status of 0 stands for no response received.
    EXPECT_EQ(client.receive_status(), 0U) << "the connection ends unanswered";
    hold.release();  // after the service has gone: nothing left to release
    // The count can still be read from the handle after the service it came from is gone.
    EXPECT_EQ(hold.reached(), 1U);
}

TEST(LocalServiceRouting, AHeldRequestWhoseConnectionWasCutIsNeverAnswered) {
    local_service::server service;
    // There is no route for this target, so a released request would be answered with 404. That
    // makes it possible to tell an answer from none: the client must see 0.
    auto hold = service.hold_replies("GET", "/held");
    test_client client;
    ASSERT_FALSE(client.connect());
    client.send(http::verb::get, "/held");
    ASSERT_TRUE(hold.wait_until_reached(5s));

    service.reset_connections();
    EXPECT_EQ(client.receive_status(), 0U);
    // Released only after the cut, when there is no connection left to carry a reply.
    hold.release();

    // The service goes on: a new connection is served, and the cut request stays unanswered.
    test_client next;
    ASSERT_FALSE(next.connect());
    next.send(http::verb::get, "/held");
    // The hold has used up its one request, so this one goes straight to the routes and finds
    // none.
    EXPECT_EQ(next.receive_status(), 404U);
    EXPECT_FALSE(service.requests().at(0).replied_at.has_value());
}

TEST(LocalServiceRouting, TheSessionRoutesIdentifyEachClientAnewAndAnswerTheRest) {
    local_service::server service;
    local_service::add_session_routes(service);
    test_client client;
    ASSERT_FALSE(client.connect());
    // Both requests use the same connection, yet the second gets a new user and token: the number
    // goes up with each identify request. The bodies are compared as parsed JSON, so the order of
    // their members does not matter.
    for (const char* n : {"1", "2"}) {
        client.send(http::verb::post, "/v2/users/identify");
        http::response<http::string_body> response;
        ASSERT_FALSE(client.receive(response));
        EXPECT_EQ(response.result_int(), 200U);
        EXPECT_EQ(response[http::field::content_type], "application/json");
        EXPECT_EQ(boost::json::parse(response.body()),
                  boost::json::parse(std::string(R"({"jwt_user_token":"local-user-token-)") + n +
                                     R"(","user_id":"local-user-)" + n +
                                     R"(","wsUri":"wss://localhost/"})"));
    }
    // The telemetry targets carry user ids, a conference id and a time, which differ from run to
    // run; these are sample values.
    const struct {
        http::verb method;
        const char* target;
    } answered[] = {{http::verb::post, "/v1/users/logout"},
                    {http::verb::post, "/v1/subscriptions"},
                    {http::verb::delete_, "/v1/subscriptions"},
                    {http::verb::put,
                     "/v1/telemetry/metrics/device/users/local-user-1/timestamp/"
                     "1600000000000"},
                    {http::verb::post,
                     "/v1/telemetry/metrics/webrtc/conferences/conference-1/"
                     "users/local-user-1"}};
    for (const auto& each : answered) {
        client.send(each.method, each.target);
        EXPECT_EQ(client.receive_status(), 200U) << each.target;
    }
    client.send(http::verb::get, "/v1/telemetry/metrics/configuration");
    http::response<http::string_body> configuration;
    ASSERT_FALSE(client.receive(configuration));
    EXPECT_EQ(configuration.result_int(), 200U);
    // Each kind of telemetry is reported as disabled, with its intervals and batch size at 0.
    EXPECT_EQ(boost::json::parse(configuration.body()),
              boost::json::parse(R"({"device":{"enabled":false},"hmx":{"enabled":false},"ttl":0,)"
                                 R"("webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})"));
    // The uploads answer their own method only.
    const struct {
        http::verb method;
        const char* target;
    } unanswered[] = {
        {http::verb::get, "/v1/subscriptions"},
        {http::verb::post, "/v1/telemetry/metrics/device/users/local-user-1/timestamp/1"},
        {http::verb::put, "/v1/telemetry/metrics/webrtc/conferences/conference-1/users/u"}};
    for (const auto& each : unanswered) {
        client.send(each.method, each.target);
        EXPECT_EQ(client.receive_status(), 404U) << each.target;
    }
}

}  // namespace
