#include "internal/nuvik/components/io/socket_pool.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "internal/async/async_result_accumulator.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

using namespace std::chrono_literals;

constexpr auto kGcPeriod = 5000ms;

}  // namespace

void socket_pool::socket_wrapper::init(std::unique_ptr<nuvik::socket> created) {
    socket = std::move(created);
}

async_result<void> socket_pool::socket_wrapper::shutdown() {
    std::unique_ptr<nuvik::socket> closing = std::move(socket);
    async_result<void> closed = closing->shutdown();
    // The socket lives until its own shutdown has completed, and goes inside that completion.
    return std::move(closed)
        .consume_errors([](std::exception_ptr&&) {})
        .then([closing = std::move(closing)]() mutable { closing.reset(); });
}

socket_pool::socket_pool(task_queue& queue, const url& address)
    : queue_(queue),
      address_(address),
      gc_timer_(
          queue, [this] { gc_sockets(); }, kGcPeriod) {}

socket_pool::~socket_pool() {
    gc_timer_.Reset();
    guard_.close(true).on_error([](std::exception_ptr&&) {});
    // Sockets still lent fail their requests with "Destroyed" here, while the slots they
    // return to still exist.
    for (socket_wrapper& slot : slots_) {
        slot.socket.reset();
    }
}

bool socket_pool::all_busy() const noexcept {
    for (const socket_wrapper& slot : slots_) {
        if (!slot.busy) {
            return false;
        }
    }
    return true;
}

async_result<response> socket_pool::make_request(request&& r) {
    // An idle socket takes the request at once: the lending stage below would only hand over a
    // slot number that is already known, at the cost of two more result stages per request.
    if (guard_.is_open()) {
        if (const std::optional<std::size_t> n = lend_connected_slot()) {
            return guard_.protect(send_on_slot(*n, std::move(r))).forward();
        }
    }
    return guard_.protect(get_idle_socket())
        .then([this, r = std::move(r)](std::size_t n) mutable {
            return send_on_slot(n, std::move(r));
        })
        .forward();
}

async_result<response> socket_pool::send_on_slot(std::size_t n, request&& r) {
    async_result<response> sent = [&] {
        try {
            return slots_[n].socket->make_request(std::move(r));
        } catch (...) {
            return make_failed<response>(std::current_exception());
        }
    }();
    // The slot is released whatever the outcome; the socket stays in it either way.
    return std::move(sent).then(
        [this, n](response&& reply) {
            put_idle_socket(n);
            return std::move(reply);
        },
        [this, n](std::exception_ptr&&) { put_idle_socket(n); });
}

async_result<void> socket_pool::shutdown() {
    return guard_.close(false).then([this] {
        async_result_accumulator closing;
        for (std::size_t n = 0; n < slot_count; ++n) {
            // Nothing is lent once the guard has drained; a second shutdown, resolved at once,
            // leaves the sockets of requests still in flight to the first.
            if (slots_[n].socket && !slots_[n].busy) {
                NUVIK_LOG_DEBUG << "Destroying the socket in slot " << n;
                closing.add(slots_[n].shutdown());
            }
        }
        return std::move(closing).forward();
    });
}

std::optional<std::size_t> socket_pool::lend_connected_slot() {
    for (std::size_t n = 0; n < slot_count; ++n) {
        socket_wrapper& slot = slots_[n];
        if (!slot.busy && slot.socket) {
            slot.busy = true;
            slot.gc_mark = false;
            return n;
        }
    }
    return std::nullopt;
}

async_result<std::size_t> socket_pool::get_idle_socket() {
    return guard_.protect()
        .then([this]() -> async_result<std::size_t> {
            if (const std::optional<std::size_t> n = lend_connected_slot()) {
                return make_resolved<std::size_t>(*n);
            }
            for (std::size_t n = 0; n < slot_count; ++n) {
                socket_wrapper& slot = slots_[n];
                if (!slot.busy) {
                    slot.busy = true;
                    slot.gc_mark = false;
                    return guard_.protect(socket::create_async(queue_, address_))
                        .then(
                            [this, n](std::unique_ptr<socket> created) {
                                NUVIK_LOG_DEBUG << "Created new socket in slot " << n;
                                slots_[n].init(std::move(created));
                                return n;
                            },
                            [this, n](std::exception_ptr&&) { slots_[n].busy = false; })
                        .forward();
                }
            }
            throw zarvo::parla::io_exception("Socket busy");
        })
        .forward();
}

void socket_pool::put_idle_socket(std::size_t slot) {
    slots_[slot].busy = false;
    set_gc_timer();
}

void socket_pool::set_gc_timer() {
    if (!gc_timer_.IsArmed()) {
        gc_timer_.Reschedule(kGcPeriod);
    }
}

void socket_pool::gc_sockets() {
    bool any_socket = false;
    async_result_accumulator closing;
    for (std::size_t n = 0; n < slot_count; ++n) {
        socket_wrapper& slot = slots_[n];
        if (!slot.socket) {
            continue;
        }
        any_socket = true;
        if (slot.busy) {
            continue;
        }
        if (slot.gc_mark) {
            NUVIK_LOG_DEBUG << "Garbage-colleting the socket in slot " << n;
            closing.add(slot.shutdown());
        } else {
            slot.gc_mark = true;
        }
    }
    if (!any_socket) {
        gc_timer_.Cancel();
    }
    // Counted on the guard, so that the pool's shutdown also waits for these closings.
    guard_.protect(std::move(closing).forward()).forward().on_error([](std::exception_ptr&&) {});
}

}  // namespace nuvik
