// TLS set-up and the connection chain, through the HTTPS socket, against the local service.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "io/https_fixture.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

namespace fs = std::filesystem;
using local_service::certificate;
using local_service::tls_versions;

// Swaps the trusted root file through an environment variable that the whole test process shares.
// The HttpsFixture constructor runs before the members here are initialised, so saved_trust_ holds
// whatever value the base class left in place, and the destructor puts exactly that back.
class TlsConnectionTest : public HttpsFixture {
protected:
    // Runs before the members and the HttpsFixture part are destroyed, so saved_trust_ and
    // scratch_ are still usable. A variable that was absent is removed again, not left behind with
    // an empty value.
    ~TlsConnectionTest() override {
        // The next test of this process trusts what it trusted before.
        if (saved_trust_) {
            ::setenv("ZARVO_PARLA_CA_CERT_FILE", saved_trust_->c_str(), 1);
        } else {
            ::unsetenv("ZARVO_PARLA_CA_CERT_FILE");
        }
        // The error_code overload reports filesystem failures here instead of throwing; an
        // exception leaving a destructor would end the process. A scratch folder that was never
        // created is not a failure.
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    /// A file in a scratch folder of this test.
    std::string write_file(const std::string& name, const std::string& content) {
        fs::create_directories(scratch_);
        const fs::path path = scratch_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static std::string read_file(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static void trust(const std::string& path) {
        ::setenv("ZARVO_PARLA_CA_CERT_FILE", path.c_str(), 1);
    }

    // The process id keeps test processes running side by side apart. Tests of one process share
    // the name, which is why the destructor removes the folder.
    const fs::path scratch_ =
        fs::temp_directory_path() / ("parla_tls_" + std::to_string(::getpid()));
    // Copied into a string because a later setenv may invalidate the pointer from getenv. An unset
    // variable becomes nullopt, distinct from one set to an empty value.
    const std::optional<std::string> saved_trust_ = [] {
        const char* value = std::getenv("ZARVO_PARLA_CA_CERT_FILE");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
};

TEST_F(TlsConnectionTest, SpeaksTls12WithTheHostAsServerName) {
    connect();
    ASSERT_TRUE(send(get("/")).resolved());
    const auto connections = service().connections();
    ASSERT_EQ(connections.size(), 1U);
    EXPECT_EQ(connections[0].protocol, "TLSv1.2");
    EXPECT_EQ(connections[0].server_name, "localhost");
}

// Rows vary either the certificate or the protocol versions, and both kinds of mismatch must
// surface as security_check_exception.
TEST_F(TlsConnectionTest, RefusesServersItCannotTrustOrSpeakTo) {
    struct server_case {
        const char* name;
        certificate identity;
        tls_versions versions;
    };
    const server_case cases[] = {
        {"certificate for another host", certificate::wrong_host, tls_versions::tls12_and_up},
        {"expired certificate", certificate::expired, tls_versions::tls12_and_up},
        {"certificate from an unknown root", certificate::unknown_ca, tls_versions::tls12_and_up},
        {"TLS 1.3 only", certificate::localhost, tls_versions::tls13_only},
        {"TLS 1.1 only", certificate::localhost, tls_versions::tls11_only},
    };
    for (const auto& each : cases) {
        local_service::options settings;
        settings.identity = each.identity;
        settings.versions = each.versions;
        restart_service(settings);

        const auto created = try_connect("https://localhost");
        EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(created.error))
            << each.name << ": " << describe(created.error);
        // One accepted connection shows that the failure came after TCP was connected and that no
        // second attempt followed.
        EXPECT_EQ(service().accepted_connections(), 1U) << each.name;
        EXPECT_TRUE(log_.contains("HTTP socket failed to connect: " + describe(created.error)));
    }
}

TEST_F(TlsConnectionTest, AnOverrideFileReplacesTheBuiltInRoots) {
    const local_service::options defaults;
    const std::string test_root = read_file(local_service::test_ca_file(defaults));
    const std::string unknown_root = read_file(defaults.certificate_dir + "/unknown_ca.pem");

    // Only the roots of the file count: a root it lacks is not trusted.
    trust(write_file("unknown_only.pem", unknown_root));
    EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(try_connect("localhost").error));
    // PEM files can simply be joined, so this one offers two roots, and the test root is found
    // although it comes second.
    trust(write_file("both.pem", unknown_root + test_root));
    EXPECT_TRUE(try_connect("localhost").resolved());
    // The success above left a live socket; it is destroyed on the queue's thread before the
    // failing attempts below.
    run_on(queue(), [this] { socket_.reset(); });

    // Without a usable override the built-in public roots are used, which the test root is not.
    fs::create_directories(scratch_ / "folder");
    for (const std::string& unusable :
         {(scratch_ / "missing.pem").string(), (scratch_ / "folder").string(), std::string()}) {
        trust(unusable);
        const auto created = try_connect("localhost");
        EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(created.error))
            << "'" << unusable << "': " << describe(created.error);
    }

    // A readable file without a certificate fails every creation before any connection.
    const std::size_t accepted = service().accepted_connections();
    for (const std::string& content : {std::string(), std::string("no certificate here\n")}) {
        trust(write_file("useless.pem", content));
        const auto created = try_connect("localhost");
        EXPECT_TRUE(holds<zarvo::parla::security_check_exception>(created.error))
            << "'" << content << "'";
    }
    // Compared with the count taken just before the loop, since the earlier creations did reach
    // the service.
    EXPECT_EQ(service().accepted_connections(), accepted);
}

TEST_F(TlsConnectionTest, FailsWithIoExceptionsBeforeTheHandshake) {
    // The names fail for different reasons: the .invalid domain is reserved and does not resolve,
    // one host carries a port, one is missing, and 256 characters exceed what DNS allows for a
    // name.
    for (const std::string& address :
         {std::string("https://no-such-host.parla.invalid"), std::string("https://localhost:8443"),
          std::string("https://"), "https://" + std::string(256, 'a')}) {
        const auto created = try_connect(address);
        ASSERT_FALSE(created.resolved()) << address;
        EXPECT_TRUE(holds<zarvo::parla::io_exception>(created.error)) << address;
        EXPECT_FALSE(holds<zarvo::parla::security_check_exception>(created.error))
            << address << ": " << describe(created.error);
    }
    EXPECT_EQ(service().accepted_connections(), 0U);
}

// Needs a machine on which the host name resolves to two addresses, and is skipped elsewhere.
TEST_F(TlsConnectionTest, TriesTheNextAddressWhenTheFirstRefuses) {
    constexpr const char* kHost = "dual-stack.parla.test";
    boost::asio::io_context io;
    boost::system::error_code error;
    const auto endpoints = boost::asio::ip::tcp::resolver(io).resolve(
        kHost, "443", boost::asio::ip::tcp::resolver::flags(), error);
    if (error || endpoints.size() != 2) {
        GTEST_SKIP() << kHost << " does not name two addresses here";
    }
    local_service::options settings;
    // The service listens on the second address alone, so the first one refuses and the connection
    // has to move on. This relies on the socket's own lookup returning the addresses in the same
    // order.
    settings.addresses = {std::next(endpoints.begin())->endpoint().address()};
    restart_service(settings);

    connect(std::string("https://") + kHost);
    const auto answer = send(get("/"));
    ASSERT_TRUE(answer.resolved()) << describe(answer.error);
    // The server name stays the host from the address, whichever endpoint answered.
    EXPECT_EQ(service().connections().at(0).server_name, kHost);
}

}  // namespace
}  // namespace parla_test
