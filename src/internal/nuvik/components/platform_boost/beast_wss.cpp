/*
 * Opens a secure WebSocket on a task queue's thread and carries its reads, writes and closing
 * handshake. Creation checks the address and headers, runs the connection chain, then the upgrade,
 * and hands the object out only once both have succeeded. Each later operation starts one Beast
 * call and returns the result half of a solver pair, while the completion handler owns the solver
 * half. Handlers also share ownership of the stream, so it outlives the object while they are
 * pending. Two flags, shared by reading and shutdown, decide which of them closes the connection.
 */
#include "internal/nuvik/components/platform_boost/beast_wss.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "internal/nuvik/components/io/line_break_check.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using namespace std::chrono_literals;

constexpr auto kHandshakeLimit = 30s;
constexpr auto kIdleLimit = 30s;

std::exception_ptr io_failure(const std::string& message) {
    return std::make_exception_ptr(zarvo::parla::io_exception(message));
}

/// A library exception as it is; any other standard exception as an `io_exception`.
std::exception_ptr as_library_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const zarvo::parla::exception&) {
        // Hands back the same pointer, so the exact derived type and its message reach the caller.
        return error;
    } catch (const std::exception& other) {
        return io_failure(other.what());
    } catch (...) {
        return error;
    }
}

}  // namespace

async_result<std::unique_ptr<websocket>> websocket::create_async(task_queue& queue,
                                                                 const url& address,
                                                                 const header_list& headers) {
    using result_type = async_result<std::unique_ptr<websocket>>;
    // An address without a scheme counts as wss. The comparison is exact, so "ws" or "https" ends
    // here as a failed result, before a socket is built.
    if (!address.scheme.empty() && address.scheme != "wss") {
        return result_type::failed(io_failure("only the wss protocol is supported"));
    }
    // Beast writes CR and LF in the target or a field as they are: nothing is opened.
    if (const auto refusal = find_line_break(address.path, headers)) {
        NUVIK_LOG_ERROR << *refusal;
        return result_type::failed(io_failure(*refusal));
    }
    // The constructor and the start of the chain may throw; callers get those failures through the
    // result, like the later ones.
    try {
        auto created = std::make_unique<beast_wss>(queue);
        // Taken before `created` moves into the continuation below; moving the pointer leaves the
        // object where it is, so the reference stays valid.
        beast_wss& opening = *created;
        // The object lives in the continuation: a failed opening destroys it.
        return opening.open(address, headers)
            .then([created = std::move(created)]() mutable -> std::unique_ptr<websocket> {
                return std::move(created);
            });
    } catch (...) {
        return result_type::failed(as_library_failure(std::current_exception()));
    }
}

beast_wss::beast_wss(task_queue& queue) : beast_socket<wss_traits>(queue) {}

beast_wss::~beast_wss() = default;

async_result<void> beast_wss::open(const url& address, const header_list& headers) {
    // The continuation copies the address and headers because the caller's references may be gone
    // once the connection is up. It uses `this` unchecked, relying on `create_async` to keep the
    // object in the step that follows.
    return do_connect_stream(wss_traits::tls_layer(*tls_stream), tls_stream, address)
        .then([this, address, headers]() -> async_result<void> {
            try {
                return upgrade(address, headers);
            } catch (...) {
                return make_failed<void>(as_library_failure(std::current_exception()));
            }
        });
}

async_result<void> beast_wss::upgrade(const url& address, const header_list& headers) {
    auto& stream = *tls_stream;
    // The WebSocket layer's limits take over from the deadline the connection chain left.
    boost::beast::get_lowest_layer(stream).expires_never();
    // The last argument turns on keep-alive pings, so a peer that is alive but silent is not
    // dropped as idle.
    stream.set_option(ws::stream_base::timeout{kHandshakeLimit, kIdleLimit, true});
    stream.set_option(ws::stream_base::decorator([headers](ws::request_type& upgrade_request) {
        // `set` replaces a field of the same name: if a name occurs twice, the last value is sent.
        // The user agent comes after the loop and so wins over one in `headers`.
        for (const auto& [name, value] : headers) {
            upgrade_request.set(name, value);
        }
        upgrade_request.set(http::field::user_agent, user_agent());
    }));

    async_result_with_solver<void> pending;
    stream.async_handshake(
        address.host, address.path,
        [stream = tls_stream, done = std::move(pending.solver)](const error_code& error) mutable {
            if (error) {
                // Unlike the other operations, a failed upgrade has its own exception type, which
                // the session's `classify_failed_attempt` announces unchanged.
                std::move(done).fail(std::make_exception_ptr(
                    zarvo::parla::signaling_channel_exception(error.message())));
                return;
            }
            std::move(done).resolve();
        });
    return std::move(pending.result);
}

async_result<std::string> beast_wss::read() {
    async_result_with_solver<std::string> pending;
    auto buffer = std::make_unique<boost::beast::flat_buffer>();
    // Bound before the call, since the handler argument moves `buffer` away and arguments have no
    // fixed order. The heap object itself stays put until the handler is destroyed.
    boost::beast::flat_buffer& message = *buffer;
    tls_stream->async_read(
        message, [this, alive = lifetime(), stream = tls_stream, buffer = std::move(buffer),
                  done = std::move(pending.solver)](const error_code& error, std::size_t) mutable {
            if (error) {
                // `alive` is tested first, as the flags belong to an object that may be gone. When
                // the peer drops the link, both flags are false and the connection is closed here;
                // during a shutdown, the close handler does that instead.
                if (!alive.expired() && !closing_ && !closed_) {
                    close_from_below();
                }
                std::move(done).fail(io_failure(error.message()));
                return;
            }
            std::move(done).resolve(boost::beast::buffers_to_string(buffer->data()));
        });
    return std::move(pending.result);
}

async_result<void> beast_wss::write(std::string&& message) {
    async_result_with_solver<void> pending;
    // On the heap because `bytes` points into the characters: a short string stores them inside
    // itself, so moving it into the handler would leave the buffer dangling.
    auto text = std::make_unique<std::string>(std::move(message));
    const net::const_buffer bytes = net::buffer(*text);
    tls_stream->async_write(
        bytes, [stream = tls_stream, text = std::move(text), done = std::move(pending.solver)](
                   const error_code& error, std::size_t) mutable {
            // A failed write only fails its result; the flags and the connection stay as they are.
            if (error) {
                std::move(done).fail(io_failure(error.message()));
                return;
            }
            std::move(done).resolve();
        });
    return std::move(pending.result);
}

bool beast_wss::is_open() {
    return tls_stream->is_open();
}

async_result<void> beast_wss::shutdown() {
    // Tested before `closed_`, and never cleared, so a second call fails even after the first has
    // finished. The branch below is reached when a failed read closed the connection earlier.
    if (closing_) {
        return make_failed<void>(io_failure("Websocket shutdown already in progress!"));
    }
    if (closed_) {
        NUVIK_LOG_INFO << "Websocket has already been force-closed";
        return make_resolved<void>();
    }
    // Set before the close starts, so that a read ended by the closing handshake does not cut the
    // connection under it.
    closing_ = true;
    async_result_with_solver<void> pending;
    tls_stream->async_close(ws::close_reason(ws::close_code::normal),
                            [this, alive = lifetime(), stream = tls_stream,
                             done = std::move(pending.solver)](const error_code& error) mutable {
                                // The flags first: the owner may destroy this object in the
                                // result's callback.
                                if (!alive.expired()) {
                                    if (error) {
                                        close_from_below();
                                    }
                                    closed_ = true;
                                }
                                if (error) {
                                    std::move(done).fail(io_failure(error.message()));
                                    return;
                                }
                                std::move(done).resolve();
                            });
    return std::move(pending.result);
}

void beast_wss::close_from_below() {
    // Cancels what is pending on the TCP socket and its timer, then closes it.
    close_stream();
    closed_ = true;
}

}  // namespace nuvik
