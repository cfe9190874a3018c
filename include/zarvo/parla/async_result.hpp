#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "zarvo/parla/exception.hpp"

/// Asynchronous results.
///
/// Every service operation returns a `detail::async_result<T, thread_safe_solver_traits>` at once;
/// the library completes it later, on its SDK thread, with a value or an exception pointer.
/// Consume it with one of the combinators, each called on an rvalue (`std::move(result)` or a
/// temporary) and leaving the source empty:
///
///   - `then(cb, error_cb)`: `cb` receives the value (nothing for `void`) and may return a value,
///     nothing, or another result, whose outcome becomes the outcome of the returned result.
///     `error_cb`, optional, observes an error without stopping it.
///   - `on_error(cb)`: the terminal error handler of a chain; a value is dropped.
///   - `consume_errors(handler)`: turns an error into a value (`handler` returns a T, or nothing
///     for `void`).
///
/// There is no blocking wait. A callback runs where the outcome and the callback meet: inside the
/// library's resolution, on the SDK thread, when the callback was attached first; at once on the
/// attaching thread when the outcome was already there. Callbacks run while the result's own
/// mutex is held, so a callback must not attach to the result that is running it. Public results
/// never run a callback on more than one thread at a time.
///
/// An exception thrown by a continuation of `then` or by a handler of `consume_errors` becomes
/// the failure of the result the combinator returned. One thrown by an error observer or by an
/// `on_error` handler is dropped when the error arrives later, and leaves the combinator when the
/// result already held its error.
///
/// This header holds what an application uses; the shared state behind a result and the bodies
/// of the combinators are in "zarvo/parla/async_result_detail.hpp", included at its end.
namespace zarvo::parla {

/// The flavour of the results that the library hands to the application: one mutex per shared
/// state, callbacks held as `std::function`.
struct thread_safe_solver_traits {
    template <class Signature>
    using callback = std::function<Signature>;

    /// The lock of one shared state.
    class lockable {
    public:
        std::lock_guard<std::mutex> lock() const { return std::lock_guard<std::mutex>(mutex_); }

    private:
        mutable std::mutex mutex_;
    };

    template <class State>
    static std::shared_ptr<State> make_state() {
        return std::make_shared<State>();
    }
};

namespace detail {

/// The value a resolved result of `void` holds.
struct void_value {};

/// What a result stores and passes on: T, or the empty marker for `void`.
template <class T>
using value_t = std::conditional_t<std::is_void_v<T>, void_value, T>;

/// The shared state of one stage of a chain (async_result_detail.hpp).
template <class T, class Traits>
class low_level_solver;

/// An asynchronous result of T: empty (0), pending (1), resolved (2) or failed (3). Move-only;
/// every combinator consumes it and leaves it empty.
template <class T, class Traits>
class async_result {
public:
    using value_type = T;
    using traits_type = Traits;
    using state_type = low_level_solver<T, Traits>;
    using state_ptr = std::shared_ptr<state_type>;
    using error_callback = typename Traits::template callback<void(std::exception_ptr&&)>;

    enum tag : std::size_t { empty = 0, pending = 1, resolved_tag = 2, failed_tag = 3 };

    /// An empty result.
    async_result() noexcept = default;

    /// A pending result over a shared state.
    explicit async_result(state_ptr state) noexcept : storage_(std::move(state)) {}

    async_result(async_result&& other) noexcept
        : storage_(std::exchange(other.storage_, std::monostate{})) {}

    async_result& operator=(async_result&& other) noexcept {
        if (this != &other) {
            storage_ = std::exchange(other.storage_, std::monostate{});
        }
        return *this;
    }

    async_result(const async_result&) = delete;
    async_result& operator=(const async_result&) = delete;

    /// A resolved result holding `value` (nothing for `void`).
    template <class... V>
    static async_result resolved(V&&... value) {
        async_result result;
        result.storage_.template emplace<resolved_tag>(std::forward<V>(value)...);
        return result;
    }

    /// A failed result holding `error`.
    static async_result failed(std::exception_ptr error) {
        async_result result;
        result.storage_.template emplace<failed_tag>(std::move(error));
        return result;
    }

    std::size_t tag_value() const noexcept { return storage_.index(); }
    bool is_empty() const noexcept { return storage_.index() == empty; }
    bool is_pending() const noexcept { return storage_.index() == pending; }
    bool is_resolved() const noexcept { return storage_.index() == resolved_tag; }
    bool is_failed() const noexcept { return storage_.index() == failed_tag; }

    /// Attaches a continuation and an optional error observer; returns the next stage.
    ///
    /// `cb` receives the value (nothing for `void`). What it returns completes the next stage: a
    /// value, nothing (a result of `void`), or another result, whose outcome is passed on once it
    /// arrives. What it throws fails the next stage. An error skips `cb`: `on_failure`, when
    /// given, sees it first, then it fails the next stage. Called on an empty result, throws
    /// `std::bad_variant_access`.
    template <class F, class E = error_callback>
    auto then(F&& cb, E&& on_failure = E()) &&;

    /// The terminal error handler of a chain: `cb` receives the error. A value is dropped.
    template <class F>
    void on_error(F&& cb) &&;

    /// Turns an error into a value: `handler` takes the exception pointer and returns a T
    /// (nothing for `void`); what it throws fails the returned result. A value passes through.
    template <class F>
    async_result consume_errors(F&& handler) &&;

    /// Moves the value out of a resolved result; any other state throws
    /// `std::bad_variant_access`.
    value_t<T> extract_value() && {
        value_t<T> value = std::get<resolved_tag>(std::move(storage_));
        storage_ = std::monostate{};
        return value;
    }

    /// Moves the error out of a failed result; any other state throws `std::bad_variant_access`.
    std::exception_ptr extract_error() && {
        std::exception_ptr error = std::get<failed_tag>(std::move(storage_));
        storage_ = std::monostate{};
        return error;
    }

    /// Moves the shared state out of a pending result; any other state throws
    /// `std::bad_variant_access`.
    state_ptr take_state() {
        state_ptr state = std::get<pending>(std::move(storage_));
        storage_ = std::monostate{};
        return state;
    }

private:
    template <class U, class Traits2>
    friend class async_result;

    /// The value callback `then` installs: runs the continuation and delivers its outcome into
    /// the next stage, flattening a nested result.
    template <class U, class F>
    static void propagate_nested_callback_value(state_type& source, F& cb, value_t<T>&& value);

    /// The error callback `consume_errors` installs.
    template <class F>
    static void deliver_handled_error(state_type& target, F& handler, std::exception_ptr&& error);

    std::variant<std::monostate, state_ptr, value_t<T>, std::exception_ptr> storage_;
};

/// The one-shot producer side of a result: the library resolves or fails it once.
template <class T, class Traits>
class solver {
public:
    using state_type = low_level_solver<T, Traits>;
    using state_ptr = std::shared_ptr<state_type>;

    solver() noexcept = default;
    explicit solver(state_ptr state) noexcept : state_(std::move(state)) {}
    solver(solver&& other) noexcept = default;
    /// Fails the stage this solver still holds with "Destroyed", then takes the other's.
    solver& operator=(solver&& other) noexcept {
        if (this != &other) {
            fail_if_not_destroyed();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    solver(const solver&) = delete;
    solver& operator=(const solver&) = delete;

    /// Fails the stage with "Destroyed" when it was never used.
    ~solver() { fail_if_not_destroyed(); }

    /// Delivers the value (no argument for `void`). Throws `async_operation_canceled`
    /// "Already resolved" when the solver was already used.
    template <class... V>
    void resolve(V&&... value) &&;

    /// Delivers the error. Throws `async_operation_canceled` "Already resolved" when the solver
    /// was already used.
    void fail(std::exception_ptr&& error) &&;

    /// Fails the stage with `async_operation_canceled` "Destroyed" when the solver still holds
    /// it.
    void fail_if_not_destroyed();

    /// True while the solver holds its stage.
    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    /// The shared state, for producers that deliver into it directly.
    const state_ptr& state() const noexcept { return state_; }

private:
    state_ptr take(const char* reason);

    state_ptr state_;
};

/// A solver and its pending result, made together over one new shared state. Destroying it
/// destroys the result, then the solver.
template <class T, class Traits>
struct async_result_with_solver {
    async_result_with_solver()
        : solver(Traits::template make_state<low_level_solver<T, Traits>>()),
          result(solver.state()) {}

    ::zarvo::parla::detail::solver<T, Traits> solver;
    ::zarvo::parla::detail::async_result<T, Traits> result;
};

}  // namespace detail
}  // namespace zarvo::parla

#include "zarvo/parla/async_result_detail.hpp"
