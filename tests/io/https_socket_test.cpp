// The HTTPS socket against the local service: messages, replies, limits, resends, shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "io/https_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

using local_service::header_list;
using local_service::reply;
using HttpsSocketTest = HttpsFixture;

// Returns the first field whose name matches exactly, case included. An absent field gives
// nullopt, which callers can tell apart from a field that is present with an empty value.
std::optional<std::string> field(const local_service::recorded_request& request,
                                 const std::string& name) {
    for (const auto& [each, value] : request.headers) {
        if (each == name) {
            return value;
        }
    }
    return std::nullopt;
}

TEST_F(HttpsSocketTest, AcceptsOnlyTheHttpsSchemeOrNone) {
    // The upper-case "HTTPS" is among the refused addresses, so the scheme is matched with its
    // case, unlike in general URL handling.
    for (const char* address : {"wss://localhost", "HTTPS://localhost", "http://localhost"}) {
        const auto created = try_connect(address);
        ASSERT_FALSE(created.resolved()) << address;
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(created.error));
        EXPECT_EQ(describe(created.error), "only the https protocol is supported");
    }
    // The refusal comes from looking at the address alone: the service has not accepted a single
    // connection at this point.
    EXPECT_EQ(service().accepted_connections(), 0U);

    connect("localhost");
    const auto answer = send(get("/no-scheme"));
    ASSERT_TRUE(answer.resolved()) << describe(answer.error);
    // No route was added for this target, so the service answers 404. That is enough here, since
    // any reply proves that the connection was made.
    EXPECT_EQ(answer.value->status, 404);
    EXPECT_EQ(field(service().requests().at(0), "Host"), "localhost");
    // The log line joins scheme, "://" and host, so an address without a scheme leaves nothing in
    // front of "://".
    EXPECT_TRUE(log_.contains("Making HTTP request: ://localhost/no-scheme"));
}

TEST_F(HttpsSocketTest, SendsTheSocketsOwnHostAndUserAgentAfterTheCallersFields) {
    connect();
    nuvik::request r = get("/v1/headers");
    r.add_header("Host", "elsewhere.example");
    r.add_header("X-Token", "first");
    r.add_header("User-Agent", "someone else");
    r.add_header("x-token", "second");
    r.add_header("Authorization", "Bearer abc");
    // Copied before the request is moved into send(). The answer is expected to carry the caller's
    // fields as they were given, not the list that went over the wire.
    const nuvik::header_list given = r.headers;

    const auto answer = send(std::move(r));
    ASSERT_TRUE(answer.resolved()) << describe(answer.error);
    EXPECT_EQ(answer.value->headers, given);
    EXPECT_EQ(answer.value->target, "/v1/headers");
    // The comparison covers order as well as content. X-Token and x-token count as one name and
    // the later value wins, so "first" is gone. The caller's Host and User-Agent are replaced, and
    // the socket's own values come last.
    const header_list expected = {{"x-token", "second"},
                                  {"Authorization", "Bearer abc"},
                                  {"Host", "localhost"},
                                  {"User-Agent", "cppsdk/2.2.0/MacOS"}};
    EXPECT_EQ(service().requests().at(0).headers, expected);
}

TEST_F(HttpsSocketTest, RefusesLineBreaksInTheTargetOrAFieldBeforeWritingAnything) {
    // The cases cover CR and LF together, a lone LF and a lone CR, in the target, a value and a
    // name. In the third case the first field is fine, so the message has to name the second one.
    // For a bad name the message leaves the name out, which keeps the line break out of the log.
    const struct {
        std::string target;
        nuvik::header_list headers;
        std::string message;
    } cases[] = {
        {"/v1/items\r\nX-Injected: 1", {}, "Refusing request: CR or LF in the request target"},
        {"/v1/items",
         {{"Authorization", "Bearer a\r\nX-Injected: 1"}},
         "Refusing request: CR or LF in the value of header Authorization"},
        {"/v1/items",
         {{"X-Token", "ok"}, {"X-conf-access-token", "c\n"}},
         "Refusing request: CR or LF in the value of header X-conf-access-token"},
        {"/v1/items", {{"X-Bad\rName", "v"}}, "Refusing request: CR or LF in a header name"},
    };
    connect();
    // All the cases go through the same socket, so each one after the first also shows that a
    // refusal does not leave a request marked as in flight.
    for (const auto& c : cases) {
        nuvik::request r(c.target, method::POST);
        r.headers = c.headers;
        const auto refused = send(std::move(r));
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error));
        EXPECT_EQ(describe(refused.error), c.message);
        EXPECT_TRUE(log_.contains(c.message));
    }
    // The socket is still usable, and nothing of the refused heads reached the service.
    const auto answer = send(get("/after"));
    ASSERT_TRUE(answer.resolved()) << describe(answer.error);
    ASSERT_EQ(service().requests().size(), 1U);
    EXPECT_EQ(service().requests().at(0).target, "/after");
}

TEST_F(HttpsSocketTest, SetsContentLengthByMethodAndBody) {
    struct length_case {
        method verb;
        const char* name;
        std::string body;
        // Here nullopt means that the field must be absent, which differs from "0": an empty GET
        // or DELETE sends no length, while an empty POST or PUT states a length of zero.
        std::optional<std::string> content_length;
    };
    const length_case cases[] = {
        {method::GET, "GET", "", std::nullopt},   {method::DELETE, "DELETE", "", std::nullopt},
        {method::POST, "POST", "", "0"},          {method::PUT, "PUT", "", "0"},
        {method::GET, "GET", "abc", "3"},         {method::DELETE, "DELETE", "abc", "3"},
        {method::POST, "POST", "{\"a\":1}", "7"}, {method::PUT, "PUT", "x", "1"},
    };
    connect();
    for (const auto& each : cases) {
        nuvik::request r("/v1/items?id=7", each.verb);
        r.add_header("Content-Length", "99");  // the socket's own count wins
        r.set_body(each.body);
        const auto answer = send(std::move(r));
        ASSERT_TRUE(answer.resolved()) << describe(answer.error);

        // Requests are sent one at a time and each reply is awaited, so the last recorded request
        // is the one just answered.
        const auto received = service().requests().back();
        EXPECT_EQ(received.method, each.name);
        EXPECT_EQ(received.target, "/v1/items?id=7");
        EXPECT_EQ(received.body, each.body);
        EXPECT_EQ(field(received, "Content-Length"), each.content_length)
            << each.name << " '" << each.body << "'";
        EXPECT_EQ(field(received, "Transfer-Encoding"), std::nullopt);
    }
    // Eight requests used one connection, so neither the bodies nor the missing lengths made the
    // service or the socket give up keep-alive.
    EXPECT_EQ(service().connections().size(), 1U);
}

TEST_F(HttpsSocketTest, DeliversEveryStatusAsAReply) {
    service().add_route("GET", "/missing", reply{404, {}, "not here", {}});
    service().add_route("GET", "/broken", reply{500, {}, "oops", {}});
    // The query is part of the route's key, so this reply is found only if the socket passes
    // "?x=1" on unchanged.
    service().add_route("GET", "/fine?x=1", reply{200, {}, "fine", {}});
    connect();
    for (const auto& [target, status, body] :
         {std::tuple{"/missing", 404, "not here"}, std::tuple{"/broken", 500, "oops"},
          std::tuple{"/fine?x=1", 200, "fine"}}) {
        const auto answer = send(get(target));
        // A 404 or 500 still resolves the promise; errors are kept for requests that got no usable
        // reply. Callers therefore have to check the status themselves.
        ASSERT_TRUE(answer.resolved()) << describe(answer.error);
        EXPECT_EQ(answer.value->status, status);
        EXPECT_EQ(answer.value->body, body);
        EXPECT_EQ(answer.value->target, target);
    }
    EXPECT_EQ(service().connections().size(), 1U);
}

TEST_F(HttpsSocketTest, LogsTheRepliesRequestIdWhenItHasOne) {
    service().add_route("GET", "/with-id", reply{200, {{"X-Request-ID", "r-42"}}, "", {}});
    service().add_route("GET", "/without-id", reply{201, {}, "", {}});
    connect();
    ASSERT_TRUE(send(get("/with-id")).resolved());
    ASSERT_TRUE(send(get("/without-id")).resolved());
    EXPECT_TRUE(log_.contains("HTTP socket connected"));
    EXPECT_TRUE(log_.contains("Making HTTP request: https://localhost/with-id"));
    EXPECT_TRUE(log_.contains(
        "HTTP request (id=r-42) for https://localhost/with-id succeeded with status: 200"));
    // Without an id the "(id=...)" part is empty but the spaces around it stay, hence the two
    // spaces after "request".
    EXPECT_TRUE(
        log_.contains("HTTP request  for https://localhost/without-id succeeded with status: 201"));
}

TEST_F(HttpsSocketTest, ASecondRequestWhileOneIsInFlightFailsAndTheFirstCompletes) {
    // The delay of 200 ms holds the first request open while the second one is made.
    service().add_route("GET", "/slow", reply{200, {}, "done", 200ms});
    connect();
    auto first = start(get("/slow"));
    const auto second = send(get("/other"));
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(second.error));
    EXPECT_EQ(describe(second.error), "Concurrent request in progress");
    EXPECT_TRUE(
        log_.contains("BUG: attempting to execute concurrent HTTP requests on the same socket"));

    const auto finished = await(first);
    ASSERT_TRUE(finished.resolved()) << describe(finished.error);
    EXPECT_EQ(finished.value->body, "done");
    // The second request was turned down locally: only the first reached the service, and its
    // reply was not disturbed.
    EXPECT_EQ(service().requests().size(), 1U);
}

TEST_F(HttpsSocketTest, RequestsDuringAndAfterShutdownFail) {
    service().add_route("GET", "/slow", reply{200, {}, "late", 300ms});
    connect();
    auto first = start(get("/slow"));
    // Without this wait the shutdown could run before the request has gone out, and the test would
    // exercise a different path.
    ASSERT_TRUE(service().wait_for_requests(1, 2s));

    std::future<outcome<void>> shut;
    std::future<outcome<nuvik::response>> concurrent;
    // Both calls are made in one task on the socket's queue, so no completion handler can run
    // between them and the shutdown is still pending when the second request is made.
    run_on(queue(), [&] {
        shut = follow(socket_->shutdown());
        concurrent = follow(socket_->make_request(get("/during")));
    });
    // With a request in flight and a shutdown pending, the concurrent request is what counts.
    EXPECT_EQ(describe(await(concurrent).error), "Concurrent request in progress");
    // The shutdown does not wait for the reply due after 300 ms; it cancels the request, which
    // then fails with an io_exception.
    const auto cancelled = await(first);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(cancelled.error)) << describe(cancelled.error);
    // The service has the request, but on a loaded machine the client may not have seen its
    // write complete yet: the shutdown then cancels the write instead of the read.
    EXPECT_TRUE(log_.contains("HTTP request https://localhost/slow failed in read: " +
                              describe(cancelled.error)) ||
                log_.contains("HTTP request https://localhost/slow failed in write: " +
                              describe(cancelled.error)));

    // The service still answers the cancelled request after the client's close_notify, which
    // fails the TLS shutdown.
    const auto shut_down = await(shut);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(shut_down.error)) << describe(shut_down.error);

    // Neither a request nor a new shutdown waits on a socket whose shutdown failed.
    const auto after = send(get("/after"));
    // The message differs from the one above because the cancelled request has ended: with nothing
    // in flight, the shutdown is what the socket reports.
    EXPECT_EQ(describe(after.error), "Shutting down");
    EXPECT_TRUE(log_.contains("Dropping HTTP request on a shutting-down socket"));
    auto again = start_shutdown();
    // A shutdown that failed is not retried. After one that succeeded, a repeated call resolves
    // instead, as the next test shows.
    EXPECT_EQ(describe(await(again).error), "Already shutting down");
    EXPECT_EQ(service().requests().size(), 1U);
}

TEST_F(HttpsSocketTest, RequestsAfterACompletedShutdownFail) {
    connect();
    auto shut = start_shutdown();
    ASSERT_TRUE(await(shut).resolved());
    const auto after = send(get("/after"));
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(after.error));
    EXPECT_EQ(describe(after.error), "Shutting down");
    auto again = start_shutdown();
    // Shutting down again after success is harmless and resolves, so a caller need not remember
    // whether it has already done so.
    EXPECT_TRUE(await(again).resolved());
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(HttpsSocketTest, ShutdownOfAnIdleSocketEndsTheTlsConnection) {
    // The shutdown has to resolve whether or not the peer sends its own close_notify in return, so
    // both behaviours of the service are tried.
    for (const bool answers : {true, false}) {
        service().answer_close_notify(answers);
        connect();
        ASSERT_TRUE(send(get("/before")).resolved());
        auto shut = start_shutdown();
        const auto done = await(shut);
        EXPECT_TRUE(done.resolved())
            << "close_notify answered: " << answers << ", " << describe(done.error);
        // The socket is destroyed on its own queue, where its handlers run, and before the next
        // round connects a new one.
        run_on(queue(), [this] { socket_.reset(); });
    }
}

TEST_F(HttpsSocketTest, ASecondShutdownFailsWhileTheFirstCompletes) {
    connect();
    std::future<outcome<void>> first;
    std::future<outcome<void>> second;
    // Making both calls in one task keeps the first shutdown from completing before the second is
    // attempted; otherwise the second would resolve.
    run_on(queue(), [&] {
        first = follow(socket_->shutdown());
        second = follow(socket_->shutdown());
    });
    const auto refused = await(second);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error));
    EXPECT_EQ(describe(refused.error), "Already shutting down");
    EXPECT_TRUE(
        log_.contains("Attempting socket shutdown on a socket which is already shutting down"));
    EXPECT_TRUE(await(first).resolved());
}

TEST_F(HttpsSocketTest, ARequestCutWhileBeingWrittenIsSentAgainOnANewConnection) {
    service().add_route("POST", "/upload", reply{201, {}, "stored", {}});
    connect();
    // Only one request is cut, so the attempt on the new connection can go through.
    service().reset_request_writes(1);
    nuvik::request upload("/upload", method::POST);
    // Larger than the socket buffers, so that the cut comes while it is being written.
    upload.set_body(std::string(16 * 1024 * 1024, 'u'));
    upload.add_header("X-Token", "t");

    // The wait is longer because the 16 MiB body is sent in part first and then once more in full.
    const auto answer = send(std::move(upload), 10s);
    ASSERT_TRUE(answer.resolved()) << describe(answer.error);
    EXPECT_EQ(answer.value->status, 201);
    EXPECT_EQ(answer.value->body, "stored");

    const auto received = service().requests();
    ASSERT_EQ(received.size(), 2U);
    EXPECT_FALSE(received[0].complete);
    EXPECT_TRUE(received[1].complete);
    // The resend repeats the same head, so the caller's X-Token and the computed fields are
    // neither lost nor doubled.
    EXPECT_EQ(received[0].headers, received[1].headers);
    EXPECT_EQ(received[1].body.size(), 16U * 1024 * 1024);
    EXPECT_NE(received[0].connection, received[1].connection);
    EXPECT_TRUE(log_.contains("Trying to reconnect HTTP socket"));
}

TEST_F(HttpsSocketTest, RepliesOverTheLimitsFailTheReadAndAreNotSentAgain) {
    // The limit is inclusive: a body of 8388608 bytes is delivered, and one of 8388609 fails the
    // read.
    constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;
    service().add_route("GET", "/at-limit", reply{200, {}, std::string(kBodyLimit, 'b'), {}});
    service().add_route("GET", "/big-body", reply{200, {}, std::string(kBodyLimit + 1, 'b'), {}});
    service().add_route("GET", "/big-header",
                        reply{200, {{"X-Big", std::string(9000, 'h')}}, "", {}});

    connect();
    const auto at_limit = send(get("/at-limit"));
    ASSERT_TRUE(at_limit.resolved()) << describe(at_limit.error);
    EXPECT_EQ(at_limit.value->body.size(), kBodyLimit);

    for (const char* target : {"/big-body", "/big-header"}) {
        // Each target gets a new socket, so the outcome of one refused reply cannot influence the
        // next case.
        run_on(queue(), [this] { socket_.reset(); });
        connect();
        const std::size_t before = service().requests().size();
        const auto refused = send(get(target));
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error)) << target;
        EXPECT_TRUE(log_.contains("HTTP request https://localhost" + std::string(target) +
                                  " failed in read: " + describe(refused.error)));
        // Leaves time for a resend to arrive, so that the count below would show it. The service
        // already has the whole request at this stage, and repeating it could carry it out twice,
        // unlike a request cut while being written.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(service().requests().size(), before + 1) << target;
    }
}

TEST_F(HttpsSocketTest, AFailedReadLeavesNothingOfItsReplyForTheNextRequest) {
    constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;
    service().add_route("GET", "/big-body", reply{200, {}, std::string(kBodyLimit + 1, 'b'), {}});
    service().add_route("GET", "/big-header",
                        reply{200, {{"X-Big", std::string(9000, 'h')}}, "", {}});
    service().add_route("GET", "/fine", reply{200, {}, "fine", {}});
    connect();
    // The socket is kept across both targets here, in contrast to the test above, so it has to
    // recover by itself after each failed read.
    for (const char* target : {"/big-body", "/big-header"}) {
        const auto refused = send(get(target));
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error)) << target;
        // The rest of the refused reply is not taken for the reply to the next request.
        const auto answer = send(get("/fine"));
        ASSERT_TRUE(answer.resolved()) << target << ": " << describe(answer.error);
        EXPECT_EQ(answer.value->status, 200);
        EXPECT_EQ(answer.value->body, "fine");
    }
    const auto received = service().requests();
    ASSERT_EQ(received.size(), 4U);
    // The requests arrive as /big-body, /fine, /big-header, /fine. Indexes 0 and 1, like 2 and 3,
    // are a refused reply and its successor, and each pair must be on different connections.
    EXPECT_NE(received[0].connection, received[1].connection);
    EXPECT_NE(received[2].connection, received[3].connection);
}

TEST_F(HttpsSocketTest, AConnectionThePeerClosedWhileIdleIsReplacedForTheNextRequest) {
    service().add_route("GET", "/fine", reply{200, {}, "fine", {}});
    service().close_idle_connections_after(50ms);
    connect();
    ASSERT_TRUE(send(get("/fine")).resolved());
    // The next request must meet a connection that is already closed; sent earlier, it might still
    // be served on the old one.
    ASSERT_TRUE(service().wait_for_closed(1, 5s)) << "the service closes the idle connection";

    expect_fine_on_a_new_connection();
}

TEST_F(HttpsSocketTest, ShutdownBetweenReconnectionAttemptsFailsTheRequestAndResolvesAtOnce) {
    connect();
    // Refusal is switched on before the connections are reset. In the other order the socket could
    // reconnect in between and the request would succeed.
    service().set_accept_mode(local_service::accept_mode::refuse);
    service().reset_connections();
    auto request = start(get("/never"));

    // Shut down while the socket waits for its next attempt, as its last log line shows.
    std::optional<bool> resolved_when_returned;
    std::future<outcome<void>> shut;
    for (int tries = 0; tries < 200 && !resolved_when_returned; ++tries) {
        std::this_thread::sleep_for(2ms);
        // Reading the log and shutting down share one task, so the socket cannot begin another
        // attempt between the check and the call. If the last line is a different one, the loop
        // tries again 2 ms later.
        run_on(queue(), [&] {
            const auto lines = log_.lines();
            if (lines.empty() ||
                lines.back().text != "Unsuccessful socket connection, will retry") {
                return;
            }
            auto result = socket_->shutdown();
            // Has to be read before the promise is moved into follow().
            resolved_when_returned = result.is_resolved();
            shut = follow(std::move(result));
        });
    }
    ASSERT_TRUE(resolved_when_returned.has_value());
    // Between attempts there is no operation to wait for, so the shutdown is complete when the
    // call returns.
    EXPECT_TRUE(*resolved_when_returned);
    const auto failed = await(request);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(failed.error));
    EXPECT_EQ(describe(failed.error), "Shut down");
    EXPECT_TRUE(log_.contains(
        "HTTP request failed after unsuccessful attempts to connect socket: Shut down"));

    // The count is taken after the request has failed and compared after a pause, which would
    // reveal a retry timer that survived the shutdown.
    const std::size_t attempts = log_.lines_equal("Attempting to connect...").size();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(log_.lines_equal("Attempting to connect...").size(), attempts);
}

TEST_F(HttpsSocketTest, ShutdownDuringAFailingReconnectionAttemptEndsWithoutAnotherAttempt) {
    connect();
    // In this mode connections are accepted but the handshake gets no answer, which keeps the
    // attempt under way while the shutdown is called.
    service().set_accept_mode(local_service::accept_mode::stall);
    service().reset_connections();
    auto request = start(get("/never"));
    // The first accepted connection is the one from connect(), the second is the reconnection
    // attempt.
    ASSERT_TRUE(service().wait_for_accepted(2, 2s));  // the attempt waits for its handshake

    bool pending_when_returned = false;
    std::future<outcome<void>> shut;
    run_on(queue(), [&] {
        auto result = socket_->shutdown();
        pending_when_returned = result.is_pending();
        shut = follow(std::move(result));
    });
    // Unlike a shutdown between attempts, this one has an attempt under way and stays pending
    // until that has ended.
    EXPECT_TRUE(pending_when_returned);

    // The attempt fails. A reset that lands before the client has seen its connect complete
    // sends the same attempt on to the next address of "localhost", so reset until it ends.
    for (int tries = 0; tries < 100; ++tries) {
        service().reset_connections();
        // The wait also paces the loop: at most 100 rounds of 20 ms, about two seconds.
        if (request.wait_for(20ms) == std::future_status::ready) {
            break;
        }
    }
    const auto failed = await(request);
    EXPECT_EQ(describe(failed.error), "Shut down");
    EXPECT_TRUE(await(shut).resolved());
    const std::size_t accepted = service().accepted_connections();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(service().accepted_connections(), accepted);
    // A retry after the failed attempt would make this two.
    EXPECT_EQ(log_.lines_equal("Attempting to connect...").size(), 1U);
}

TEST_F(HttpsSocketTest, DestroyingTheSocketFailsTheRequestInFlightAndLetsTheQueueGo) {
    service().add_route("GET", "/slow", reply{200, {}, "", 3s});
    connect();
    auto request = start(get("/slow"));
    ASSERT_TRUE(service().wait_for_requests(1, 2s));
    run_on(queue(), [this] { socket_.reset(); });

    const auto failed = await(request);
    // Destroying the socket gives a different error type from shutting it down, which fails
    // requests with io_exception.
    EXPECT_TRUE(holds<zarvo::parla::async_operation_canceled>(failed.error))
        << describe(failed.error);
    const auto started = std::chrono::steady_clock::now();
    queue_.reset();
    // The bound is below the 3 s delay of the reply, so the test fails if the abandoned read keeps
    // the queue alive until the reply arrives.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace parla_test
