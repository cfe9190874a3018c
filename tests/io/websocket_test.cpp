// The secure WebSocket against the local service: opening, messages, closing, failures.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "io/websocket_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

using WebsocketTest = WebsocketFixture;
using local_service::websocket_record;

// The limit is inclusive: a message of 16777216 bytes is delivered, one of 16777217 bytes fails
// the read.
constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;

// Returns the values of the fields called name, ignoring case, in the order they were recorded.
// Repeated fields give several values, so comparing the result with a one-element vector also
// proves that the field was sent once.
std::vector<std::string> fields(const local_service::recorded_request& request,
                                const std::string& name) {
    std::vector<std::string> found;
    for (const auto& [each, value] : request.headers) {
        // The sizes must match first, because std::equal takes its length from each alone and
        // would run past the end of a shorter name.
        if (each.size() == name.size() &&
            std::equal(each.begin(), each.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            found.push_back(value);
        }
    }
    return found;
}

// The scheme is compared with its case, so "WSS" is refused just like "https" and "ws". An address
// without a scheme is accepted and connects securely.
TEST_F(WebsocketTest, AcceptsOnlyTheWssSchemeOrNone) {
    for (const char* address :
         {"WSS://localhost/v2/session?Token=t", "https://localhost/v2/session?Token=t",
          "ws://localhost/v2/session?Token=t"}) {
        const auto opened = try_open(address);
        ASSERT_FALSE(opened.resolved()) << address;
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(opened.error));
        EXPECT_EQ(describe(opened.error), "only the wss protocol is supported");
    }
    // The refusals happen before a connection is attempted, so the service has seen none.
    EXPECT_EQ(service().accepted_connections(), 0U);

    open("localhost/v2/session?Token=no-scheme");
    EXPECT_TRUE(is_open());
    EXPECT_EQ(service().websockets().at(0).target, "/v2/session?Token=no-scheme");
}

// Fields are set, not appended, and names match without regard to case: "x-extra" replaces the
// value of "X-Extra", leaving "second" alone. The caller's User-Agent loses to the library's own
// in the same way.
TEST_F(WebsocketTest, TheUpgradeCarriesHostTargetTheCallersFieldsAndTheLibrarysUserAgent) {
    const auto opened = try_open(kSessionAddress, {{"X-Extra", "first"},
                                                   {"User-Agent", "someone else"},
                                                   {"x-extra", "second"},
                                                   {"Authorization", "Bearer abc"}});
    ASSERT_TRUE(opened.resolved()) << describe(opened.error);

    const auto upgrade = service().requests().at(0);
    EXPECT_EQ(upgrade.method, "GET");
    EXPECT_EQ(upgrade.target, "/v2/session?Token=user-token");
    EXPECT_EQ(fields(upgrade, "Host"), std::vector<std::string>{"localhost"});
    EXPECT_EQ(fields(upgrade, "X-Extra"), std::vector<std::string>{"second"});
    EXPECT_EQ(fields(upgrade, "Authorization"), std::vector<std::string>{"Bearer abc"});
    EXPECT_EQ(fields(upgrade, "User-Agent"), std::vector<std::string>{"cppsdk/2.2.0/MacOS"});
    // Nothing is negotiated beyond the plain protocol.
    EXPECT_TRUE(fields(upgrade, "Sec-WebSocket-Extensions").empty());
    EXPECT_TRUE(fields(upgrade, "Sec-WebSocket-Protocol").empty());
}

// A line break in the target or in a field would let its text continue as a further header line of
// the upgrade request. The whole opening is therefore refused with a message that says where the
// break was found; a header name that itself holds the break is not repeated in that message.
TEST_F(WebsocketTest, RefusesLineBreaksInTheTargetOrTheFieldsBeforeConnecting) {
    const struct {
        std::string address;
        nuvik::header_list headers;
        std::string message;
    } cases[] = {
        {"wss://localhost/v2/session?Token=a\r\nX-Injected: 1",
         {},
         "Refusing request: CR or LF in the request target"},
        {kSessionAddress,
         {{"X-Token", "a\nX-Injected: 1"}},
         "Refusing request: CR or LF in the value of header X-Token"},
        {kSessionAddress,
         {{"X-Token", "a\r"}},
         "Refusing request: CR or LF in the value of header X-Token"},
        {kSessionAddress,
         {{"X-Bad\r\nX-Injected", "1"}},
         "Refusing request: CR or LF in a header name"},
    };
    for (const auto& c : cases) {
        const auto opened = try_open(c.address, c.headers);
        ASSERT_FALSE(opened.resolved());
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(opened.error));
        // Keeps a request refused locally distinct from an upgrade that the server turned down.
        EXPECT_FALSE(holds<zarvo::parla::signaling_channel_exception>(opened.error));
        EXPECT_EQ(describe(opened.error), c.message);
    }
    EXPECT_EQ(service().accepted_connections(), 0U);
}

// The refusal count of 2 covers the two attempts in the loop, so the last opening finds the
// service willing again.
TEST_F(WebsocketTest, ARefusedUpgradeFailsTheOpeningAndALaterOneSucceeds) {
    service().refuse_websocket_upgrades(401, 2);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto refused = try_open();
        ASSERT_FALSE(refused.resolved());
        EXPECT_TRUE(holds<zarvo::parla::signaling_channel_exception>(refused.error))
            << describe(refused.error);
        // try_open() stores the socket in its continuation, which does not run when the opening
        // fails.
        EXPECT_EQ(socket_, nullptr);
    }
    EXPECT_TRUE(service().websockets().empty());
    const auto elsewhere = try_open("wss://localhost/v2/other?Token=t");  // answered with 404
    EXPECT_TRUE(holds<zarvo::parla::signaling_channel_exception>(elsewhere.error));

    open();
    EXPECT_TRUE(is_open());
    // Two refused upgrades, one to the unknown path and one that succeeded: a failed opening is
    // not retried behind the caller's back.
    EXPECT_EQ(service().requests().size(), 4U);
}

// The local service's own delay, which recovery tests use to finish an opening late.
TEST_F(WebsocketTest, ADelayedUpgradeIsAnsweredOnlyOnceItsDelayHasPassed) {
    // Both settings have a count of 1 and apply to the same upgrade, which is first held for 200
    // ms and then refused.
    service().delay_websocket_upgrades(200ms, 1);
    service().refuse_websocket_upgrades(403, 1);
    const auto started = std::chrono::steady_clock::now();
    const auto refused = try_open();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_TRUE(holds<zarvo::parla::signaling_channel_exception>(refused.error))
        << "the delay comes before the refusal";
    open();  // the count is used up: answered at once
    EXPECT_TRUE(is_open());
}

// Here the TCP connection itself fails, so neither the type for a refused upgrade nor the one for
// a failed security check may appear.
TEST_F(WebsocketTest, AConnectionThatCannotBeMadeFailsWithTheChainsError) {
    service().set_accept_mode(local_service::accept_mode::refuse);
    const auto refused = try_open();
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error));
    EXPECT_FALSE(holds<zarvo::parla::signaling_channel_exception>(refused.error));
    EXPECT_FALSE(holds<zarvo::parla::security_check_exception>(refused.error));
}

TEST_F(WebsocketTest, ReadsPushedTextAndBinaryMessagesInOrder) {
    open();
    auto pending = start_read();  // waits for a message that comes later
    service().push_websocket_message(R"({"type":"hello"})");
    // The explicit length is needed because the data starts with a zero byte, at which a plain C
    // string would end: three escaped bytes and the six characters " bytes" make 9. The space also
    // ends the \xff escape, which would otherwise take the b as a further hex digit.
    const std::string binary("\x00\x01\xff bytes", 9);
    service().push_websocket_message(binary, true);
    // 70000 bytes is more than 65535, the largest length that the 16-bit length field of a
    // WebSocket frame can express.
    service().push_websocket_message(std::string(70000, 'm'));

    const auto first = await(pending);
    ASSERT_TRUE(first.resolved()) << describe(first.error);
    EXPECT_EQ(*first.value, R"({"type":"hello"})");
    // The remaining messages were pushed before this read started, so they must be kept, whole and
    // in order, until they are asked for.
    auto next = start_read();
    const auto second = await(next);
    ASSERT_TRUE(second.resolved()) << describe(second.error);
    EXPECT_EQ(*second.value, binary);
    auto large = start_read();
    const auto third = await(large);
    ASSERT_TRUE(third.resolved()) << describe(third.error);
    EXPECT_EQ(third.value->size(), 70000U);
}

// Reading and writing are independent: three writes complete while one read stays pending, and
// that read still receives the later reply.
TEST_F(WebsocketTest, WritesMessagesWhileAReadIsPending) {
    open();
    auto pending = start_read();
    // Each write is awaited before the next one starts. The empty text counts as a message of its
    // own.
    for (const std::string message : {R"({"type":"keep_alive"})", "second", ""}) {
        auto written = start_write(message);
        const auto done = await(written);
        EXPECT_TRUE(done.resolved()) << describe(done.error);
    }
    // A resolved write does not show that the service has recorded the message yet, hence the wait
    // before comparing.
    ASSERT_TRUE(wait_for_session([](const websocket_record& s) { return s.received.size() == 3; }));
    EXPECT_EQ(service().websockets().at(0).received,
              (std::vector<std::string>{R"({"type":"keep_alive"})", "second", ""}));

    service().push_websocket_message("reply");
    const auto read = await(pending);
    ASSERT_TRUE(read.resolved()) << describe(read.error);
    EXPECT_EQ(*read.value, "reply");
}

// A regular shutdown sends close code 1000, normal closure. It resolves for its caller, while the
// read that was pending fails with an io_exception.
TEST_F(WebsocketTest, ShutdownClosesWithCode1000AndEndsThePendingRead) {
    open();
    auto pending = start_read();
    auto shut = start_shutdown();
    const auto closed = await(shut);
    ASSERT_TRUE(closed.resolved()) << describe(closed.error);

    const auto read = await(pending);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(read.error));
    EXPECT_FALSE(is_open());
    ASSERT_TRUE(wait_for_session([](const websocket_record& s) { return !s.open; }));
    EXPECT_EQ(service().websockets().at(0).close_code, 1000);
    // The read ended by the closing handshake did not force the connection closed.
    EXPECT_FALSE(log_.contains("Websocket has already been force-closed"));

    // A second shutdown fails also once the first has completed.
    auto again = start_shutdown();
    const auto refused = await(again);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error));
    EXPECT_EQ(describe(refused.error), "Websocket shutdown already in progress!");
}

TEST_F(WebsocketTest, ASecondShutdownWhileTheFirstRunsFails) {
    open();
    std::future<outcome<void>> first;
    std::future<outcome<void>> second;
    // Both calls are made within one task on the queue, so no other task can run between them and
    // the first shutdown is still under way when the second is asked for.
    run_on(queue(), [&] {
        first = follow(socket_->shutdown());
        second = follow(socket_->shutdown());
    });
    EXPECT_EQ(describe(await(second).error), "Websocket shutdown already in progress!");
    EXPECT_TRUE(await(first).resolved());
}

/// How the service ends a session under a pending read.
enum class peer_end { drop, close };

TEST_F(WebsocketTest, APeerThatEndsTheConnectionFailsTheReadAndShutdownThenSucceedsAtOnce) {
    for (const auto how : {peer_end::drop, peer_end::close}) {
        // open() waits for one session more than it counted beforehand, so the second round does
        // not mistake a record of the first for its own.
        open();
        auto pending = start_read();
        if (how == peer_end::drop) {
            service().drop_websockets();
        } else {
            service().close_websockets();
        }
        const auto read = await(pending);
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(read.error)) << describe(read.error);
        EXPECT_FALSE(is_open());

        // Looked at on the queue's thread right after the call: waiting with await() would also
        // accept a shutdown that resolves later.
        bool resolved_when_returned = false;
        run_on(queue(), [&] { resolved_when_returned = socket_->shutdown().is_resolved(); });
        EXPECT_TRUE(resolved_when_returned);
        EXPECT_TRUE(log_.contains("Websocket has already been force-closed"));
        // The next round needs a fresh socket, and this one may be destroyed on the queue's thread
        // only.
        run_on(queue(), [this] { socket_.reset(); });
        service().drop_websockets();
    }
}

TEST_F(WebsocketTest, AMessageOverSixteenMebibytesFailsTheRead) {
    open();
    service().push_websocket_message(std::string(kMessageLimit, 'a'));
    auto at_limit = start_read();
    // Sixteen mebibytes through TLS can take a while, hence 20 s here and below.
    const auto read = await(at_limit, 20s);
    ASSERT_TRUE(read.resolved()) << describe(read.error);
    EXPECT_EQ(read.value->size(), kMessageLimit);

    service().push_websocket_message(std::string(kMessageLimit + 1, 'b'));
    auto over = start_read();
    const auto refused = await(over, 20s);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(refused.error)) << describe(refused.error);
    // An oversized message costs the whole connection; it is not skipped so that reading could go
    // on.
    EXPECT_FALSE(is_open());
    auto shut = start_shutdown();
    EXPECT_TRUE(await(shut).resolved());
    EXPECT_TRUE(log_.contains("Websocket has already been force-closed"));
}

// Destroying the socket must settle the pending promise with an error. Otherwise whoever waits for
// the read would wait forever.
TEST_F(WebsocketTest, DestroyingTheSocketWithAReadPendingCompletesTheRead) {
    open();
    auto pending = start_read();
    run_on(queue(), [this] { socket_.reset(); });
    const auto read = await(pending);
    EXPECT_TRUE(holds<zarvo::parla::io_exception>(read.error)) << describe(read.error);
}

}  // namespace
}  // namespace parla_test
