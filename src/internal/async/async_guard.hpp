#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "internal/async/thread_unsafe_solver_traits.hpp"

namespace nuvik {

/// Protects the callbacks of a component whose asynchronous work may outlive its teardown.
///
/// Work is protected with `protect`: each protected chain holds one count on the guard while it
/// is in flight, and its continuations run only while the guard is open. `close` yields a result
/// that completes when the last protected chain has ended:
///   - without cancel, chains protected before the close run to their end; chains protected
///     after it fail at their first continuation with `async_operation_canceled`
///     "issuer shutting down";
///   - with cancel, every continuation that runs after the close fails that way, also for chains
///     in flight.
/// Protected error callbacks are skipped silently once the guard no longer validates.
///
/// Every protected chain must end in `forward()` or in an `async_result_finalizer`: the count
/// travels with the chain to that last stage. Everything here is used on one queue's thread.
class async_guard {
public:
    using error_callback = comm::Task<void(std::exception_ptr&&)>;

    /// The state shared by the guard of the component and every counted guard.
    struct data {
        std::uint64_t count = 0;  // live counted guards
        bool open = true;
        solver<void> done;  // set by `close`

        /// Throws `async_operation_canceled` "issuer shutting down" once the guard is closed.
        void validate() const;

        async_result<void> close(bool cancel);
    };

    /// A guard that neither counts nor keeps the data alive.
    class non_owning_guard {
    public:
        non_owning_guard() noexcept = default;
        explicit non_owning_guard(const data* state) noexcept : data_(state) {}

        /// Throws `async_operation_canceled` "issuer shutting down" when there is no data or it
        /// is no longer open.
        void validate() const;

        bool validate_noexcept() const noexcept { return data_ != nullptr && data_->open; }

    private:
        const data* data_ = nullptr;
    };

    /// One count on the guard, held by a protected chain until its last stage.
    class guard {
    public:
        guard() noexcept = default;
        explicit guard(std::shared_ptr<data> state) noexcept;
        guard(guard&& other) noexcept;
        guard& operator=(guard&& other) noexcept;
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;
        /// Takes the count off; the last one of a closed guard resolves the close result here.
        ~guard();

        const non_owning_guard& view() const noexcept { return view_; }

    private:
        void release() noexcept;

        non_owning_guard view_;
        std::shared_ptr<data> data_;
    };

    /// The callback wrappers shared by every protected result.
    class protected_async_result_base {
    public:
        explicit protected_async_result_base(guard&& count) noexcept : guard_(std::move(count)) {}

        /// A continuation that throws "issuer shutting down" instead of calling `cb` once the
        /// guard no longer validates.
        template <class F>
        auto wrap_result_cb(F&& cb) const {
            return [cb = std::decay_t<F>(std::forward<F>(cb)),
                    check = guard_.view()](auto&&... value) mutable -> decltype(auto) {
                check.validate();
                return cb(std::forward<decltype(value)>(value)...);
            };
        }

        /// An error callback that calls `error_cb` only while the guard validates; empty when
        /// `error_cb` is.
        template <class E>
        error_callback wrap_err_cb(E&& error_cb) const {
            return wrap_error(std::forward<E>(error_cb), guard_.view());
        }

        /// Like `wrap_err_cb`, but the callback also takes over this chain's count: it is the
        /// chain's last holder.
        template <class E>
        error_callback wrap_final_err_cb(E&& error_cb) {
            return wrap_error(std::forward<E>(error_cb), std::move(guard_));
        }

        /// Whether the chain's continuations can run: false for a hold taken after `close`, and
        /// once the guard was closed with cancel.
        bool holds() const noexcept { return guard_.view().validate_noexcept(); }

    protected:
        guard guard_;

    private:
        template <class E>
        static bool is_empty_callback(const E& cb) noexcept {
            if constexpr (std::is_constructible_v<bool, const E&>) {
                return !static_cast<bool>(cb);
            } else {
                return false;
            }
        }

        static bool validates(const non_owning_guard& check) noexcept {
            return check.validate_noexcept();
        }
        static bool validates(const guard& count) noexcept {
            return count.view().validate_noexcept();
        }

        template <class E, class Check>
        static error_callback wrap_error(E&& error_cb, Check&& check) {
            if (is_empty_callback(error_cb)) {
                return error_callback();
            }
            return [cb = std::decay_t<E>(std::forward<E>(error_cb)),
                    check = std::forward<Check>(check)](std::exception_ptr&& error) mutable {
                if (validates(check)) {
                    cb(std::move(error));
                }
            };
        }
    };

    /// A result of T bound to one count on the guard. Destroying it destroys the result, then
    /// the count.
    template <class T>
    class protected_async_result : public protected_async_result_base {
    public:
        using value_type = T;

        protected_async_result(guard&& count, async_result<T>&& result) noexcept
            : protected_async_result_base(std::move(count)), result_(std::move(result)) {}

        /// The inner `then` with both callbacks protected; the count moves on to the next stage.
        template <class F, class E = error_callback>
        [[nodiscard]] auto then(F&& cb, E&& error_cb = E()) && {
            auto on_value = wrap_result_cb(std::forward<F>(cb));
            error_callback on_failure = wrap_err_cb(std::forward<E>(error_cb));
            auto next = std::move(result_).then(std::move(on_value), std::move(on_failure));
            using next_value = typename decltype(next)::value_type;
            return protected_async_result<next_value>(std::move(guard_), std::move(next));
        }

        /// The inner `consume_errors` with a handler that first validates the guard.
        template <class F>
        [[nodiscard]] protected_async_result consume_errors(F&& handler) && {
            auto checked =
                [handler = std::decay_t<F>(std::forward<F>(handler)),
                 check = guard_.view()](std::exception_ptr&& error) mutable -> decltype(auto) {
                check.validate();
                return handler(std::move(error));
            };
            auto next = std::move(result_).consume_errors(std::move(checked));
            return protected_async_result(std::move(guard_), std::move(next));
        }

        /// The plain result, its outcome unchecked; the count stays taken until the inner
        /// result has completed.
        [[nodiscard]] async_result<T> forward() && {
            if constexpr (std::is_void_v<T>) {
                return std::move(result_).then([count = std::move(guard_)] {});
            } else {
                return std::move(result_).then(
                    [count = std::move(guard_)](T&& value) -> T { return std::move(value); });
            }
        }

        /// Ends the chain: `cb` receives an error while the guard validates, and holds the count
        /// until the chain has ended.
        template <class E>
        void on_error(E&& cb) && {
            std::move(result_).on_error(wrap_final_err_cb(std::forward<E>(cb)));
        }

        bool is_empty() const noexcept { return result_.is_empty(); }

    private:
        async_result<T> result_;
    };

    async_guard();
    /// Closes with cancel when the guard was not closed before; the outcome is dropped.
    ~async_guard();

    async_guard(const async_guard&) = delete;
    async_guard& operator=(const async_guard&) = delete;

    /// The start of a protected chain: an already resolved result with a new count. After
    /// `close` the count has no data, so the first continuation fails.
    [[nodiscard]] protected_async_result<void> protect() const;

    /// `result` bound to a new count.
    template <class T>
    [[nodiscard]] protected_async_result<T> protect(async_result<T>&& result) const {
        return protected_async_result<T>(guard(data_), std::move(result));
    }

    /// Closes the guard. The returned result resolves when the last protected chain has ended,
    /// at once when none is in flight. Closing a guard a second time returns a resolved result.
    async_result<void> close(bool cancel);

    /// Whether `close` has not been called yet: chains protected now run their continuations.
    bool is_open() const noexcept { return data_ != nullptr; }

private:
    std::shared_ptr<data> data_;  // null once closed
};

}  // namespace nuvik
