#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/websocket.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {

/// What a test makes the WebSocket links it decorates do, beyond what a real transport can be
/// made to do: a write whose completion stays pending, a write that fails, a read that fails
/// while the link still reports itself open. Shared by the test and its decorated links, and
/// used on the SDK thread only (a test reaches it through `run_on`).
class link_controls {
public:
    /// The next `count` writes are held: not written, and pending until `release_writes`.
    void hold_writes(int count = 1) { writes_to_hold_ = count; }

    /// Writes each held write now, in order, on its link; its result follows the real write.
    /// A held write whose link is gone completes at once without error.
    void release_writes() {
        std::deque<held_write> released;
        released.swap(held_);
        for (held_write& each : released) {
            if (const std::shared_ptr<nuvik::websocket> link = each.link.lock()) {
                forward(link->write(std::move(each.text)), std::move(each.done));
            } else {
                std::move(each.done).resolve();
            }
        }
    }

    /// The next `count` writes fail with `io_exception` `text`, without being written.
    void fail_writes(std::string text, int count = 1) {
        write_failure_ = std::move(text);
        writes_to_fail_ = count;
    }

    /// Fails the read now outstanding with `error`; the link still reports itself open and the
    /// real read goes on unseen. False when no read is outstanding.
    bool fail_pending_read(std::exception_ptr error) {
        if (!pending_read_ || !*pending_read_) {
            return false;
        }
        std::move(*pending_read_).fail(std::move(error));
        return true;
    }

    /// Completes the read now outstanding with `text`, as if it had arrived; the real read goes
    /// on unseen. False when no read is outstanding.
    bool complete_pending_read(std::string text) {
        if (!pending_read_ || !*pending_read_) {
            return false;
        }
        std::move(*pending_read_).resolve(std::move(text));
        return true;
    }

    std::size_t reads_started() const { return reads_started_; }
    std::size_t held_writes() const { return held_.size(); }
    /// Whether a decorated link has been destroyed.
    bool link_destroyed() const { return links_destroyed_ > 0; }
    /// How many decorated links have been destroyed.
    std::size_t links_destroyed() const { return links_destroyed_; }

private:
    friend class decorated_websocket;

    struct held_write {
        std::weak_ptr<nuvik::websocket> link;
        std::string text;
        nuvik::solver<void> done;
    };

    template <class T>
    static void forward(nuvik::async_result<T>&& from, nuvik::solver<T>&& to) {
        auto target = std::make_shared<nuvik::solver<T>>(std::move(to));
        std::move(from)
            .then([target](auto&&... value) {
                if (*target) {
                    std::move(*target).resolve(std::forward<decltype(value)>(value)...);
                }
            })
            .on_error([target](std::exception_ptr&& error) {
                if (*target) {
                    std::move(*target).fail(std::move(error));
                }
            });
    }

    nuvik::async_result<std::string> read(nuvik::websocket& link) {
        ++reads_started_;
        nuvik::async_result_with_solver<std::string> outer;
        pending_read_ = std::make_shared<nuvik::solver<std::string>>(std::move(outer.solver));
        auto slot = pending_read_;
        link.read()
            .then([slot](std::string&& text) {
                if (*slot) {
                    std::move(*slot).resolve(std::move(text));
                }
            })
            .on_error([slot](std::exception_ptr&& error) {
                if (*slot) {
                    std::move(*slot).fail(std::move(error));
                }
            });
        return std::move(outer.result);
    }

    nuvik::async_result<void> write(const std::shared_ptr<nuvik::websocket>& link,
                                    std::string&& text) {
        if (writes_to_fail_ > 0) {
            --writes_to_fail_;
            return nuvik::make_failed<void>(
                std::make_exception_ptr(zarvo::parla::io_exception(write_failure_)));
        }
        if (writes_to_hold_ > 0) {
            --writes_to_hold_;
            nuvik::async_result_with_solver<void> pending;
            held_.push_back(held_write{link, std::move(text), std::move(pending.solver)});
            return std::move(pending.result);
        }
        return link->write(std::move(text));
    }

    int writes_to_hold_ = 0;
    int writes_to_fail_ = 0;
    std::string write_failure_;
    std::deque<held_write> held_;
    std::shared_ptr<nuvik::solver<std::string>> pending_read_;
    std::size_t reads_started_ = 0;
    std::size_t links_destroyed_ = 0;
};

/// A real WebSocket link whose reads and writes pass through `link_controls`.
class decorated_websocket final : public nuvik::websocket {
public:
    decorated_websocket(std::unique_ptr<nuvik::websocket> link,
                        std::shared_ptr<link_controls> controls)
        : link_(std::move(link)), controls_(std::move(controls)) {}
    ~decorated_websocket() override { ++controls_->links_destroyed_; }

    nuvik::async_result<std::string> read() override { return controls_->read(*link_); }
    nuvik::async_result<void> write(std::string&& message) override {
        return controls_->write(link_, std::move(message));
    }
    bool is_open() override { return link_->is_open(); }
    nuvik::async_result<void> shutdown() override { return link_->shutdown(); }

private:
    std::shared_ptr<nuvik::websocket> link_;
    std::shared_ptr<link_controls> controls_;
};

}  // namespace parla_test
