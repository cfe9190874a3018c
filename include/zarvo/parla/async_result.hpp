#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

template <class T, class Traits>
class async_result;
template <class T, class Traits>
class solver;

/// The value a resolved result of `void` holds.
struct void_value {};

/// What a stage stores and passes on: T, or the empty marker for `void`.
template <class T>
using value_t = std::conditional_t<std::is_void_v<T>, void_value, T>;

template <class R>
struct is_async_result : std::false_type {};
template <class U, class Traits>
struct is_async_result<async_result<U, Traits>> : std::true_type {};

/// Calls a continuation with the value of a stage: no argument for `void`.
template <class T, class F>
decltype(auto) call_with_value(F& f, value_t<T>&& value) {
    if constexpr (std::is_void_v<T>) {
        (void)value;
        return std::invoke(f);
    } else {
        return std::invoke(f, std::move(value));
    }
}

/// Turns a callable into a stored callback; a callback of the right type is taken as it is, any
/// other callable is moved or copied in.
template <class Callback, class F>
Callback to_callback(F&& f) {
    if constexpr (std::is_same_v<std::decay_t<F>, Callback>) {
        return Callback(std::forward<F>(f));
    } else {
        return Callback(std::decay_t<F>(std::forward<F>(f)));
    }
}

/// The return type of a continuation of a stage of T.
template <class T, class F>
struct cb_type_helper {
    using cb_ret_type =
        decltype(call_with_value<T>(std::declval<F&>(), std::declval<value_t<T>&&>()));
};

/// The result type `then` returns for a continuation returning R: results are flattened.
template <class R, class Traits>
struct return_type_helper {
    using value_type = std::decay_t<R>;
    using async_result_type = async_result<value_type, Traits>;
};
template <class Traits>
struct return_type_helper<void, Traits> {
    using value_type = void;
    using async_result_type = async_result<void, Traits>;
};
template <class U, class Traits>
struct return_type_helper<async_result<U, Traits>, Traits> {
    using value_type = U;
    using async_result_type = async_result<U, Traits>;
};

/// The error half of a shared state.
template <class Traits>
class solver_base : public Traits::lockable {
public:
    using error_callback = typename Traits::template callback<void(std::exception_ptr&&)>;

    // User-provided, so that making a state does not zero it as a whole before the members
    // initialise themselves.
    solver_base() noexcept {}

    /// Delivers an error (the lock is held). Runs the local error callback, then passes the
    /// error on and returns true, or stores it and returns false.
    bool fail_locked(std::exception_ptr&& error) {
        if (error_callback_) {
            handle_error_locally(error);
        }
        if (propagate_error_callback_) {
            error_callback propagate = std::move(propagate_error_callback_);
            try {
                propagate(std::move(error));
            } catch (...) {
            }
            return true;
        }
        error_ = std::move(error);
        return false;
    }

    /// Installs the local error callback; runs it at once on a stored error.
    bool set_error_callback(error_callback&& cb) {
        error_callback_ = std::move(cb);
        if (error_) {
            handle_error_locally(error_);
            return true;
        }
        return false;
    }

    /// Installs the callback that passes an error on; hands a stored error over at once.
    bool set_propagate_error_callback(error_callback&& cb) {
        propagate_error_callback_ = std::move(cb);
        if (error_) {
            error_callback propagate = std::move(propagate_error_callback_);
            try {
                propagate(std::move(error_));
            } catch (...) {
            }
            error_ = nullptr;
            return true;
        }
        return false;
    }

    /// Runs the local error callback once with a copy of the error; its exceptions are dropped.
    void handle_error_locally(std::exception_ptr error) {
        error_callback local = std::move(error_callback_);
        error_callback_ = error_callback();
        try {
            local(std::move(error));
        } catch (...) {
        }
    }

    bool has_error() const noexcept { return static_cast<bool>(error_); }

    void reset() {
        propagate_error_callback_ = error_callback();
        error_callback_ = error_callback();
        error_ = nullptr;
    }

private:
    std::exception_ptr error_;
    error_callback propagate_error_callback_;
    error_callback error_callback_;
};

/// The shared state of one stage of a chain: owned by the stage's result, its solver and the
/// previous stage's link.
template <class T, class Traits>
class low_level_solver : public solver_base<Traits> {
public:
    using value_type = value_t<T>;
    using value_callback = typename Traits::template callback<void(value_type&&)>;
    using error_callback = typename solver_base<Traits>::error_callback;

    low_level_solver() noexcept {}

    /// Delivers a value.
    void resolve(value_type&& value) {
        [[maybe_unused]] auto lock = this->lock();
        resolve_locked(std::move(value));
    }

    void resolve_locked(value_type&& value) {
        if (value_callback_) {
            value_callback_(std::move(value));
            reset();
        } else {
            value_ = std::move(value);
        }
    }

    /// Delivers an error; the state is reset when the error was passed on.
    void fail(std::exception_ptr&& error) {
        [[maybe_unused]] auto lock = this->lock();
        if (this->fail_locked(std::move(error))) {
            reset();
        }
    }

    /// Installs the value callback (the lock is held); runs it at once on a stored value.
    bool set_callback(value_callback&& cb) {
        value_callback_ = std::move(cb);
        if (value_) {
            value_callback_(std::move(*value_));
            reset();
            return true;
        }
        return false;
    }

    /// Makes this state pass its outcome on into `target`, which the caller keeps alive through
    /// this state's chained link.
    void set_callbacks_from(low_level_solver* target) {
        [[maybe_unused]] auto lock = this->lock();
        set_callbacks_from_locked(target);
    }

    void set_callbacks_from_locked(low_level_solver* target) {
        value_callback_ = chain_value(target);
        if (this->set_propagate_error_callback(chain_error(target))) {
            reset();
            return;
        }
        if (value_) {
            value_callback_(std::move(*value_));
            reset();
        }
    }

    /// Drops the outcome, every callback and the link to the next stage.
    void reset() {
        value_.reset();
        value_callback_ = value_callback();
        solver_base<Traits>::reset();
        chained_.reset();
    }

    bool has_value() const noexcept { return value_.has_value(); }

    /// A callback that passes a value on into `target`.
    static value_callback chain_value(low_level_solver* target) {
        return [target](value_type&& value) { target->resolve(std::move(value)); };
    }

    /// A callback that passes an error on into `target`.
    static error_callback chain_error(low_level_solver* target) {
        return [target](std::exception_ptr&& error) { target->fail(std::move(error)); };
    }

    /// Keeps the next stage alive until this one has delivered.
    std::shared_ptr<void> chained_;

private:
    std::optional<value_type> value_;
    value_callback value_callback_;
};

/// Callbacks that do nothing, for stages whose outcome nobody waits for.
template <class Arg, class Traits>
struct typed_lambda_helpers {
    static typename Traits::template callback<void(Arg&&)> empty() {
        return [](Arg&&) {};
    }
};

/// Runs a callable and returns its outcome as a result of U: the value it returned, the result
/// it returned, or the exception it threw.
template <class U, class Traits>
struct wrap_as_solver {
    template <class F, class... A>
    static async_result<U, Traits> invoke_and_wrap(F& f, A&&... args) noexcept {
        using result_type = async_result<U, Traits>;
        try {
            using R = std::invoke_result_t<F&, A&&...>;
            if constexpr (std::is_void_v<R>) {
                std::invoke(f, std::forward<A>(args)...);
                return result_type::resolved();
            } else if constexpr (is_async_result<std::decay_t<R>>::value) {
                return std::invoke(f, std::forward<A>(args)...);
            } else {
                return result_type::resolved(std::invoke(f, std::forward<A>(args)...));
            }
        } catch (...) {
            return result_type::failed(std::current_exception());
        }
    }
};

/// An asynchronous result of T: empty (0), pending (1), resolved (2) or failed (3).
template <class T, class Traits>
class async_result {
public:
    using value_type = T;
    using traits_type = Traits;
    using state_type = low_level_solver<T, Traits>;
    using state_ptr = std::shared_ptr<state_type>;
    using error_callback = typename solver_base<Traits>::error_callback;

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
    template <class F, class E = error_callback>
    auto then(F&& cb, E&& on_failure = E()) && {
        error_callback error_cb = to_callback<error_callback>(std::forward<E>(on_failure));
        using cb_ret = typename cb_type_helper<T, std::decay_t<F>>::cb_ret_type;
        using next_result = typename return_type_helper<cb_ret, Traits>::async_result_type;
        using next_value = typename return_type_helper<cb_ret, Traits>::value_type;
        using next_state = low_level_solver<next_value, Traits>;

        switch (storage_.index()) {
            case pending: {
                state_ptr source = take_state();
                [[maybe_unused]] auto lock = source->lock();
                bool handled = false;
                if (error_cb) {
                    handled = source->set_error_callback(std::move(error_cb));
                }
                std::shared_ptr<next_state> next = Traits::template make_state<next_state>();
                source->chained_ = next;
                if (!handled) {
                    state_type* raw = source.get();
                    if (source->set_callback([raw, cb = std::decay_t<F>(std::forward<F>(cb))](
                                                 value_t<T>&& value) mutable {
                            propagate_nested_callback_value<next_value>(*raw, cb, std::move(value));
                        })) {
                        return next_result(std::move(next));
                    }
                }
                if (source->set_propagate_error_callback(next_state::chain_error(next.get()))) {
                    source->reset();
                }
                return next_result(std::move(next));
            }
            case resolved_tag: {
                value_t<T> value = std::get<resolved_tag>(std::move(storage_));
                storage_ = std::monostate{};
                auto run = [&cb](value_t<T>&& v) -> decltype(auto) {
                    return call_with_value<T>(cb, std::move(v));
                };
                return wrap_as_solver<next_value, Traits>::invoke_and_wrap(run, std::move(value));
            }
            case failed_tag: {
                std::exception_ptr error = std::get<failed_tag>(std::move(storage_));
                storage_ = std::monostate{};
                if (error_cb) {
                    error_cb(std::exception_ptr(error));
                }
                return next_result::failed(std::move(error));
            }
            default:
                throw std::bad_variant_access();
        }
    }

    /// The terminal error handler of a chain.
    template <class F>
    void on_error(F&& cb) && {
        switch (storage_.index()) {
            case pending: {
                state_ptr source = take_state();
                [[maybe_unused]] auto lock = source->lock();
                if (source->set_propagate_error_callback(
                        to_callback<error_callback>(std::forward<F>(cb)))) {
                    source->reset();
                    return;
                }
                source->set_callback(typed_lambda_helpers<value_t<T>, Traits>::empty());
                return;
            }
            case failed_tag: {
                std::exception_ptr error = std::get<failed_tag>(std::move(storage_));
                storage_ = std::monostate{};
                error_callback handler = to_callback<error_callback>(std::forward<F>(cb));
                handler(std::move(error));
                return;
            }
            default:
                storage_ = std::monostate{};
                return;
        }
    }

    /// Turns an error into a value: `handler` takes the exception pointer and returns a T
    /// (nothing for `void`).
    template <class F>
    async_result consume_errors(F&& handler) && {
        switch (storage_.index()) {
            case pending: {
                state_ptr source = take_state();
                [[maybe_unused]] auto lock = source->lock();
                state_ptr next = Traits::template make_state<state_type>();
                source->chained_ = next;
                state_type* target = next.get();
                bool ran = source->set_error_callback(
                    [target, handler = std::decay_t<F>(std::forward<F>(handler))](
                        std::exception_ptr&& error) mutable {
                        deliver_handled_error(*target, handler, std::move(error));
                    });
                if (!ran && source->set_callback(state_type::chain_value(target))) {
                    return async_result(std::move(next));
                }
                if (source->set_propagate_error_callback(
                        typed_lambda_helpers<std::exception_ptr, Traits>::empty())) {
                    source->reset();
                }
                return async_result(std::move(next));
            }
            case failed_tag: {
                std::exception_ptr error = std::get<failed_tag>(std::move(storage_));
                storage_ = std::monostate{};
                return wrap_as_solver<T, Traits>::invoke_and_wrap(handler, std::move(error));
            }
            case resolved_tag: {
                async_result out;
                out.storage_ = std::exchange(storage_, std::monostate{});
                return out;
            }
            default:
                return async_result();
        }
    }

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
    static void propagate_nested_callback_value(state_type& source, F& cb, value_t<T>&& value) {
        using next_state = low_level_solver<U, Traits>;
        auto* next = static_cast<next_state*>(source.chained_.get());
        auto run = [&cb](value_t<T>&& v) -> decltype(auto) {
            return call_with_value<T>(cb, std::move(v));
        };
        async_result<U, Traits> outcome =
            wrap_as_solver<U, Traits>::invoke_and_wrap(run, std::move(value));
        switch (outcome.tag_value()) {
            case resolved_tag:
                next->resolve(std::move(outcome).extract_value());
                break;
            case failed_tag:
                next->fail(std::move(outcome).extract_error());
                break;
            case pending: {
                auto nested = outcome.take_state();
                [[maybe_unused]] auto lock = nested->lock();
                nested->chained_ = source.chained_;
                nested->set_callbacks_from_locked(next);
                break;
            }
            default:
                next->fail(std::make_exception_ptr(std::bad_variant_access()));
                break;
        }
    }

    /// The error callback `consume_errors` installs.
    template <class F>
    static void deliver_handled_error(state_type& target, F& handler, std::exception_ptr&& error) {
        if constexpr (std::is_void_v<T>) {
            try {
                handler(std::move(error));
            } catch (...) {
                target.fail(std::current_exception());
                return;
            }
            target.resolve(void_value{});
        } else {
            std::optional<T> value;
            try {
                value.emplace(handler(std::move(error)));
            } catch (...) {
                target.fail(std::current_exception());
                return;
            }
            target.resolve(std::move(*value));
        }
    }

    std::variant<std::monostate, state_ptr, value_t<T>, std::exception_ptr> storage_;
};

/// The one-shot producer side of a result.
template <class T, class Traits>
class solver {
public:
    using state_type = low_level_solver<T, Traits>;
    using state_ptr = std::shared_ptr<state_type>;

    solver() noexcept = default;
    explicit solver(state_ptr state) noexcept : state_(std::move(state)) {}
    solver(solver&& other) noexcept = default;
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
    void resolve(V&&... value) && {
        state_ptr state = take("Already resolved");
        state->resolve(value_t<T>(std::forward<V>(value)...));
    }

    /// Delivers the error. Throws `async_operation_canceled` "Already resolved" when the solver
    /// was already used.
    void fail(std::exception_ptr&& error) && {
        state_ptr state = take("Already resolved");
        state->fail(std::move(error));
    }

    /// Fails the stage with `async_operation_canceled` "Destroyed" when the solver still holds
    /// it.
    void fail_if_not_destroyed() {
        if (state_) {
            state_ptr state = std::move(state_);
            std::exception_ptr error;
            try {
                throw async_operation_canceled("Destroyed");
            } catch (...) {
                error = std::current_exception();
            }
            state->fail(std::move(error));
        }
    }

    /// True while the solver holds its stage.
    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    /// The shared state, for producers that deliver into it directly.
    const state_ptr& state() const noexcept { return state_; }

private:
    state_ptr take(const char* reason) {
        if (!state_) {
            throw async_operation_canceled(reason);
        }
        return std::move(state_);
    }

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
