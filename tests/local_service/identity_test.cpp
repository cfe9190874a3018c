// The local service's TLS identity switched while it runs, and which of its connections are
// still open.
#include <gtest/gtest.h>

#include <unistd.h>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "local_service/server.hpp"
#include "local_service/test_client.hpp"

namespace {

using namespace local_service_test;
using namespace std::chrono_literals;
using local_service::certificate;
using local_service::connection_record;

// Has the shape `wait_for_connections` takes for a predicate, so it can be passed by name. An
// empty list counts as all closed, so a caller must know beforehand that records exist.
bool all_closed(const std::vector<connection_record>& connections) {
    for (const auto& each : connections) {
        if (each.open) {
            return false;
        }
    }
    return true;
}

// `connect()` returns an error code, so false means success. Four clients try: `before` and
// `after` get through, `refused` and `wrong_host` fail in the handshake. That gives 4 accepted
// connections, but 2 connection records and 2 requests, one `/ping` from each client that got
// through.
TEST(LocalServiceIdentity, NewConnectionsPresentTheChosenCertificateWhileOpenOnesKeepTheirs) {
    local_service::server service;
    service.add_route("GET", "/ping", local_service::reply{200, {}, "pong", {}});
    test_client before;
    ASSERT_FALSE(before.connect());

    // The switch must come after `before` has connected. Its later `/ping` then shows that a
    // finished handshake outlives a change of identity.
    service.set_identity(certificate::unknown_ca);
    test_client refused;
    EXPECT_TRUE(refused.connect()) << "the new certificate's root is not trusted";
    EXPECT_EQ(before.get("/ping").body(), "pong") << "the open connection keeps its certificate";

    service.set_identity(certificate::wrong_host);
    test_client wrong_host;
    EXPECT_TRUE(wrong_host.connect());

    service.set_identity(certificate::localhost);  // back to the first context, kept meanwhile
    test_client after;
    ASSERT_FALSE(after.connect());
    EXPECT_EQ(after.get("/ping").body(), "pong");

    // A failed handshake is no connection of the service's: nothing was recorded over it.
    EXPECT_EQ(service.accepted_connections(), 4U);
    EXPECT_EQ(service.connections().size(), 2U);
    EXPECT_EQ(service.requests().size(), 2U);
}

TEST(LocalServiceIdentity, ACertificateThatCannotBeLoadedLeavesTheIdentityAsItWas) {
    // A folder holding only the localhost certificate, its key and the root.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("local_service_identity_" + std::to_string(::getpid()));
    // The process id in the folder's name keeps test processes running at once apart. A folder
    // left under the same name is no error here, and its files are overwritten below.
    std::filesystem::create_directories(folder);
    const std::filesystem::path source = local_service::options::default_certificate_dir();
    for (const char* file : {"localhost.pem", "localhost.key", "test_ca.pem"}) {
        std::filesystem::copy_file(source / file, folder / file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    {
        // The inner block ends the client and the service before `remove_all` deletes the folder
        // the service was pointed at.
        local_service::options settings;
        settings.certificate_dir = folder.string();
        local_service::server service(settings);
        // The folder has no file for this identity, so loading it has to throw. The connection
        // afterwards shows that the failed switch did not leave the service without a usable
        // certificate.
        EXPECT_THROW(service.set_identity(certificate::expired), boost::system::system_error);
        test_client client;
        EXPECT_FALSE(client.connect()) << "still the localhost certificate";
    }
    std::filesystem::remove_all(folder);
}

// The records are read by index in the order the clients connected: 0 is `ended_by_client`, 1 is
// `cut`, 2 is `carries_websocket`.
TEST(LocalServiceIdentity, RecordsWhetherEachConnectionIsStillOpen) {
    local_service::server service;
    test_client ended_by_client;
    ASSERT_FALSE(ended_by_client.connect());
    test_client cut;
    ASSERT_FALSE(cut.connect());
    test_client carries_websocket;
    ASSERT_FALSE(carries_websocket.connect());
    // The service records connections on its own thread, so a client's `connect()` may return
    // before its record is there. Waiting for three also makes the indexes used below valid.
    ASSERT_TRUE(service.wait_for_connections(
        [](const auto& connections) { return connections.size() == 3; }, 5s));

    ended_by_client.disconnect();
    ASSERT_TRUE(service.wait_for_connections(
        [](const auto& connections) { return !connections[0].open; }, 5s));
    EXPECT_TRUE(service.connections()[1].open);

    // The stream type is a reference, so the WebSocket borrows the client's TLS stream and does
    // not own it. `carries_websocket` must outlive it, which the order of declaration ensures.
    beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>&> websocket(
        carries_websocket.stream());
    websocket.handshake("localhost", "/v2/session?Token=t");
    // The client's handshake returns once the answer arrives, which may be before the session is
    // recorded. The wait makes `websockets().at(0)` below valid.
    ASSERT_TRUE(
        service.wait_for_websockets([](const auto& sessions) { return sessions.size() == 1; }, 5s));
    // The handshake is the one request sent in this test, since the other two clients only
    // connect, so it is at index 0.
    const auto upgrade = service.requests().at(0);
    EXPECT_TRUE(upgrade.replied_at.has_value()) << "the accepted handshake counts as the reply";
    auto connections = service.connections();
    EXPECT_TRUE(connections[1].open);
    EXPECT_TRUE(connections[2].open) << "handed to a WebSocket session, still the service's";
    EXPECT_EQ(service.websockets().at(0).connection, connections[2].id);

    // Record 0 is closed already, so this has to end the other two: the plain connection and the
    // one under the WebSocket session.
    service.reset_connections();
    EXPECT_TRUE(service.wait_for_connections(all_closed, 5s));
}

TEST(LocalServiceIdentity, AConnectionHandedToTheTestsOwnUpgradeHandlerIsNoLongerOpen) {
    local_service::server service;
    // The handler fills this through a reference on the service's thread, and it is destroyed
    // before `service`. The service must therefore be stopped before the test returns. Keeping the
    // request here also means that its destruction is not what closes the record.
    std::vector<local_service::upgrade_request> taken;
    service.set_upgrade_handler([&taken](local_service::upgrade_request&& upgrade) {
        taken.push_back(std::move(upgrade));
    });
    test_client client;
    ASSERT_FALSE(client.connect());
    // The upgrade is written by hand because the handler only stores it and sends no answer. A
    // WebSocket stream's blocking handshake would wait for one.
    http::request<http::string_body> upgrade(http::verb::get, "/v2/session", 11);
    upgrade.set(http::field::host, "localhost");
    upgrade.set(http::field::connection, "Upgrade");
    upgrade.set(http::field::upgrade, "websocket");
    upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    upgrade.set(http::field::sec_websocket_version, "13");
    http::write(client.stream(), upgrade);

    // The size is tested first, so `connections[0]` is not read while the list is still empty.
    EXPECT_TRUE(service.wait_for_connections(
        [](const auto& connections) { return connections.size() == 1 && !connections[0].open; },
        5s));
    service.stop();  // joins the service's thread, which filled `taken`
}

}  // namespace
