// The local service itself: what the transport tests rely on it to do.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "local_service/server.hpp"
#include "local_service/test_client.hpp"

namespace {

using namespace local_service_test;
using namespace std::chrono_literals;

TEST(LocalServiceTest, AnswersRoutesOnBothLoopbackAddressesAndRecordsEveryRequest) {
    local_service::server service;
    // The route is registered with its query string, and the client asks for exactly the same
    // target.
    service.add_route("GET", "/v1/ping?x=1",
                      local_service::reply{201, {{"X-Request-ID", "abc"}}, "pong", {}});

    for (const char* address : {"127.0.0.1", "::1"}) {
        test_client client;
        ASSERT_FALSE(client.connect(address)) << address;
        EXPECT_STREQ(client.protocol(), "TLSv1.2");
        const auto answer = client.get("/v1/ping?x=1");
        EXPECT_EQ(answer.result_int(), 201);
        EXPECT_EQ(answer.body(), "pong");
        EXPECT_EQ(answer["X-Request-ID"], "abc");
        // This target has no route, yet its request must be recorded too: the count of four below
        // includes both 404 answers.
        EXPECT_EQ(client.get("/unknown").result_int(), 404);
    }

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/ping?x=1");
    EXPECT_TRUE(requests[0].complete);
    // The comparison is exact in order, spelling and number. `X-First` and `x-first` are the same
    // header name in HTTP, but must stay two entries and not be merged or changed in case.
    const local_service::header_list expected = {
        {"Host", "localhost"}, {"X-First", "1"}, {"x-first", "2"}};
    EXPECT_EQ(requests[0].headers, expected);
    // Requests 0 and 1 shared a connection, while request 2 came over the second client's. The ids
    // must show both facts.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_NE(requests[1].connection, requests[2].connection);
    ASSERT_EQ(service.connections().size(), 2U);
    EXPECT_EQ(service.connections()[0].server_name, "localhost");
}

TEST(LocalServiceTest, SpeaksOnlyTheVersionsItIsSetTo) {
    // `accepted` is the OpenSSL number given to the client, and `name` is the text its
    // `protocol()` must then return.
    struct version_case {
        local_service::tls_versions versions;
        int accepted;
        const char* name;
    };
    const version_case cases[] = {
        {local_service::tls_versions::tls13_only, TLS1_3_VERSION, "TLSv1.3"},
        {local_service::tls_versions::tls11_only, TLS1_1_VERSION, "TLSv1.1"},
    };
    for (const auto& each : cases) {
        local_service::options settings;
        settings.versions = each.versions;
        local_service::server service(settings);

        // The same version is passed for both arguments, so this client has no other to fall back
        // on. In the first case it connects with TLSv1.3, while the default client below, which
        // speaks TLSv1.2, must fail.
        test_client speaks_it(each.accepted, each.accepted);
        ASSERT_FALSE(speaks_it.connect()) << each.name;
        EXPECT_STREQ(speaks_it.protocol(), each.name);

        test_client tls12_only;
        EXPECT_TRUE(tls12_only.connect()) << each.name;
    }
}

TEST(LocalServiceTest, PresentsTheChosenCertificate) {
    struct certificate_case {
        local_service::certificate identity;
        bool verifies;
    };
    const certificate_case cases[] = {
        {local_service::certificate::localhost, true},
        {local_service::certificate::wrong_host, false},
        {local_service::certificate::expired, false},
        {local_service::certificate::unknown_ca, false},
    };
    for (const auto& each : cases) {
        local_service::options settings;
        settings.identity = each.identity;
        local_service::server service(settings);
        test_client client;
        // The error code is negated to line up with `verifies`. For `expired`, `connect()` gives
        // an error, the negation is false, and that equals the expected false. The cast prints the
        // identity as a number to show which case failed.
        EXPECT_EQ(!client.connect(), each.verifies) << static_cast<int>(each.identity);
    }
}

TEST(LocalServiceTest, CutsARequestWhileItsBodyIsStillBeingWritten) {
    local_service::server service;
    service.add_route("POST", "/upload", local_service::reply{200, {}, "stored", {}});
    // Just one request is to be cut, so the second upload, to the same route, must go through.
    service.reset_request_writes(1);

    http::request<http::string_body> request(http::verb::post, "/upload", 11);
    request.set("Host", "localhost");
    // 16 MiB is 16,777,216 bytes, far more than socket buffers usually hold. A small body could
    // fit into them whole, and the write would then succeed before the reset arrived.
    request.body() = std::string(16 * 1024 * 1024, 'x');
    // Sets the Content-Length from the body, so it has to follow the assignment of the body.
    request.prepare_payload();

    test_client cut;
    ASSERT_FALSE(cut.connect());
    beast::error_code error;
    // The failure is expected here, so this overload reports it in `error`. The second upload uses
    // the throwing overload, where a failure ends the test.
    http::write(cut.stream(), request, error);
    EXPECT_EQ(error, net::error::connection_reset) << error.message();

    test_client served;
    ASSERT_FALSE(served.connect());
    http::write(served.stream(), request);
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    // Reading the answer first means the service has taken in the whole second request before its
    // records are examined.
    http::read(served.stream(), buffer, response);
    EXPECT_EQ(response.body(), "stored");

    // The cut request keeps its record, marked incomplete, and comes before the complete one.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[0].complete);
    EXPECT_TRUE(requests[1].complete);
    EXPECT_EQ(requests[1].body.size(), request.body().size());
}

// The modes are switched on one running service, with a new client for each. The accepted count
// carries over: the refused attempt adds nothing, the dropped one makes it 1 and the stalled one
// 2.
TEST(LocalServiceTest, RefusesDropsAndStallsConnectionsOnDemand) {
    local_service::server service;

    service.set_accept_mode(local_service::accept_mode::refuse);
    test_client refused;
    EXPECT_EQ(refused.connect(), net::error::connection_refused);

    service.set_accept_mode(local_service::accept_mode::drop);
    test_client dropped;
    EXPECT_TRUE(dropped.connect());
    EXPECT_EQ(service.accepted_connections(), 1U);

    service.set_accept_mode(local_service::accept_mode::stall);
    test_client stalled;
    // `connect()` blocks while the service stalls, so the reset has to come from another thread.
    // It waits for the second accepted connection, because a reset sent earlier would find nothing
    // to cut.
    std::thread reset_later([&] {
        ASSERT_TRUE(service.wait_for_accepted(2, 5s));
        std::this_thread::sleep_for(50ms);
        service.reset_connections();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stalled.connect());
    reset_later.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

    service.set_accept_mode(local_service::accept_mode::serve);
    test_client served;
    EXPECT_FALSE(served.connect());
}

TEST(LocalServiceTest, ClosesConnectionsThatStayIdleTooLong) {
    local_service::server service;
    service.close_idle_connections_after(50ms);
    test_client client;
    ASSERT_FALSE(client.connect());
    // One answered request comes first, so the connection is known to work and then falls idle.
    EXPECT_EQ(client.get("/").result_int(), 404);

    const auto started = std::chrono::steady_clock::now();
    beast::flat_buffer buffer;
    http::response<http::string_body> nothing;
    beast::error_code error;
    // No request precedes this read, so no answer is due, and it ends with an error once the
    // service closes the connection.
    http::read(client.stream(), buffer, nothing, error);
    EXPECT_TRUE(error);
    // The service's 50 ms may start slightly before the client has read the answer and noted
    // `started`. The limit of 40 ms allows for that difference.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
}

// Four connections are made, in this order: `gone`, `ended`, `open` and `kept`. The first two are
// over before the records are forgotten, and the last two stay in use afterwards.
TEST(LocalServiceTest, ForgetsItsRecordsAndKeepsRecordingWhatFollows) {
    local_service::server service;
    service.add_route("GET", "/v1/ping", local_service::reply{200, {}, "pong", {}});
    {
        test_client gone;
        ASSERT_FALSE(gone.connect());
        EXPECT_EQ(gone.get("/v1/ping").result_int(), 200);
        gone.disconnect();
    }
    {
        test_websocket ended;
        ASSERT_FALSE(ended.open("/v2/session?Token=ended"));
    }
    test_websocket open;
    ASSERT_FALSE(open.open("/v2/session?Token=open"));
    test_client kept;
    ASSERT_FALSE(kept.connect());
    // Both waits are needed before forgetting. A session or connection whose end had not been
    // noticed yet would still count as open, stay in the records and upset the counts below.
    ASSERT_TRUE(service.wait_for_websockets(
        [](const auto& all) { return all.size() == 2 && !all[0].open; }, 5s));
    ASSERT_TRUE(service.wait_for_connections(
        [](const auto& all) {
            // Counts the closed records. With closed, closed, open, open the sum is 1 + 1 + 0 + 0
            // = 2, which together with the size of 4 lets the wait end.
            std::size_t ended = 0;
            for (const auto& each : all) {
                ended += each.open ? 0 : 1;
            }
            return all.size() == 4 && ended == 2;
        },
        5s));

    // Requests go even when their connection stays open, while sessions and connections go only
    // once they have ended.
    service.forget_records();
    EXPECT_TRUE(service.requests().empty());
    const auto sessions = service.websockets();
    // The open session was at index 1 and is now at index 0.
    ASSERT_EQ(sessions.size(), 1U) << "the ended session before the open one goes";
    EXPECT_EQ(sessions[0].target, "/v2/session?Token=open");
    EXPECT_TRUE(sessions[0].received.empty());
    const auto connections = service.connections();
    EXPECT_EQ(connections.size(), 2U) << "the open ones stay";
    for (const auto& each : connections) {
        EXPECT_TRUE(each.open);
    }

    // What follows lands in the records that are left, not in forgotten places.
    EXPECT_EQ(kept.get("/v1/ping").result_int(), 200);
    // `kept` connected before the records were forgotten, so this request arrives over an old
    // connection and must start the emptied list anew.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/v1/ping");
    EXPECT_TRUE(requests[0].complete);
    EXPECT_TRUE(requests[0].replied_at.has_value());
    // A successful write says only that the message was sent, so the test waits for it to appear
    // in the record. The predicate wants exactly one message, in the session that moved to index
    // 0.
    ASSERT_FALSE(open.write("hello"));
    EXPECT_TRUE(service.wait_for_websockets(
        [](const auto& all) {
            return all.size() == 1 && all[0].received == std::vector<std::string>{"hello"};
        },
        5s));
}

}  // namespace
