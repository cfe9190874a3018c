#include "internal/nuvik/components/platform_boost/beast_socket_base.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>

#include <chrono>
#include <utility>

#include "internal/nuvik/components/io/ca_cert_loader.hpp"
#include "internal/nuvik/components/platform_boost/boost_socket_and_task_queue_impl.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using error_code = boost::system::error_code;

constexpr std::chrono::seconds kConnectDeadline{30};

template <class Exception>
std::exception_ptr failure(const error_code& error) {
    return std::make_exception_ptr(Exception(error.message()));
}

/// The TLS library's error of the failed call just made.
error_code last_tls_error() {
    return error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category());
}

ssl::context make_tls_client_context() {
    ssl::context context(ssl::context::tls_client);
    if (::SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1 ||
        ::SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
        throw zarvo::parla::security_check_exception(last_tls_error().message());
    }
    context.set_options(ssl::context::no_compression);
    return context;
}

/// The continuation of the chain, carried from step to step.
struct chain {
    beast_socket_base::tls_stream& stream;
    std::shared_ptr<void> stream_owner;
    solver<void> done;

    void fail(std::exception_ptr error) { std::move(done).fail(std::move(error)); }
};

void perform_ssl_handshake(chain step) {
    auto& stream = step.stream;
    stream.async_handshake(
        ssl::stream_base::client, [step = std::move(step)](const error_code& error) mutable {
            if (error) {
                step.fail(failure<zarvo::parla::security_check_exception>(error));
                return;
            }
            std::move(step.done).resolve();
        });
}

void connect_to_host(chain step, const net::ip::tcp::resolver::results_type& endpoints) {
    auto& tcp = boost::beast::get_lowest_layer(step.stream);
    tcp.expires_after(kConnectDeadline);
    tcp.async_connect(endpoints, [step = std::move(step)](const error_code& error,
                                                          const net::ip::tcp::endpoint&) mutable {
        if (error) {
            step.fail(failure<zarvo::parla::io_exception>(error));
            return;
        }
        // A request is written as several TLS records; with Nagle's algorithm on, the last one
        // waits for the peer's delayed acknowledgement of the first (some 40 ms) before it
        // leaves. Best effort: a socket that refuses still works, only slower.
        error_code ignored;
        boost::beast::get_lowest_layer(step.stream)
            .socket()
            .set_option(net::ip::tcp::no_delay(true), ignored);
        perform_ssl_handshake(std::move(step));
    });
}

}  // namespace

const std::string& user_agent() {
    static const std::string value = "cppsdk/2.2.0/MacOS";
    return value;
}

beast_socket_base::beast_socket_base(task_queue& queue)
    : queue_context(task_queue_boost::of(queue).context().get_executor()),
      tls_context(make_tls_client_context()),
      name_resolver(queue_context),
      lifetime_(std::make_shared<char>()) {
    const ca_cert_loader loader;
    const auto& certs = loader.ca_certs();
    error_code error;
    // Never a null pointer, which Asio takes for "nothing to add": an empty file must fail
    // like any other file without a certificate.
    const void* bytes = certs.empty() ? static_cast<const void*>("") : certs.data();
    tls_context.add_certificate_authority(net::buffer(bytes, certs.size()), error);
    if (error) {
        throw zarvo::parla::security_check_exception(error.message());
    }
    tls_context.set_verify_mode(ssl::verify_peer);
}

beast_socket_base::~beast_socket_base() = default;

async_result<void> beast_socket_base::do_connect_stream(tls_stream& stream,
                                                        std::shared_ptr<void> stream_owner,
                                                        const url& address) {
    const std::string& host = address.host;
    SSL* native = stream.native_handle();
    // The server name, and the name the certificate must carry.
    if (::SSL_set_tlsext_host_name(native, host.c_str()) != 1 ||
        ::SSL_set1_host(native, host.c_str()) != 1) {
        return make_failed<void>(failure<zarvo::parla::io_exception>(last_tls_error()));
    }

    async_result_with_solver<void> pending;
    chain step{stream, std::move(stream_owner), std::move(pending.solver)};
    // The port of the address is never used: any port text stays part of the host name.
    name_resolver.async_resolve(
        host, "443", net::ip::tcp::resolver::flags(),
        [step = std::move(step)](const error_code& error,
                                 net::ip::tcp::resolver::results_type endpoints) mutable {
            if (error) {
                step.fail(failure<zarvo::parla::io_exception>(error));
                return;
            }
            connect_to_host(std::move(step), endpoints);
        });
    return std::move(pending.result);
}

}  // namespace nuvik
