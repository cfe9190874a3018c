#pragma once

// The machinery behind "zarvo/parla/async_result.hpp": the shared state of a stage, the helpers
// that call continuations and wrap their outcomes, and the bodies of the combinators. An
// application needs none of it by name; that header includes this one at its end.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "zarvo/parla/async_result.hpp"
#include "zarvo/parla/exception.hpp"

namespace zarvo::parla::detail {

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
                // The error has been handed on; what the next stage's handling throws has no
                // stage left to fail, and must not reach the producer that is failing this one
                // (often the library's own thread, which would lose the rest of its work).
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
                // As in `fail_locked`: the error is handed on, and a throw of the handler that
                // took it must not leave the combinator half-way through wiring the chain.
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
            // An error observer only looks: the error itself travels on whatever it throws.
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

template <class T, class Traits>
template <class F, class E>
auto async_result<T, Traits>::then(F&& cb, E&& on_failure) && {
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

template <class T, class Traits>
template <class F>
void async_result<T, Traits>::on_error(F&& cb) && {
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

template <class T, class Traits>
template <class F>
async_result<T, Traits> async_result<T, Traits>::consume_errors(F&& handler) && {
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

template <class T, class Traits>
template <class U, class F>
void async_result<T, Traits>::propagate_nested_callback_value(state_type& source, F& cb,
                                                              value_t<T>&& value) {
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

template <class T, class Traits>
template <class F>
void async_result<T, Traits>::deliver_handled_error(state_type& target, F& handler,
                                                    std::exception_ptr&& error) {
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

template <class T, class Traits>
template <class... V>
void solver<T, Traits>::resolve(V&&... value) && {
    state_ptr state = take("Already resolved");
    state->resolve(value_t<T>(std::forward<V>(value)...));
}

template <class T, class Traits>
void solver<T, Traits>::fail(std::exception_ptr&& error) && {
    state_ptr state = take("Already resolved");
    state->fail(std::move(error));
}

template <class T, class Traits>
void solver<T, Traits>::fail_if_not_destroyed() {
    if (state_) {
        state_ptr state = std::move(state_);
        state->fail(std::make_exception_ptr(async_operation_canceled("Destroyed")));
    }
}

template <class T, class Traits>
typename solver<T, Traits>::state_ptr solver<T, Traits>::take(const char* reason) {
    if (!state_) {
        throw async_operation_canceled(reason);
    }
    return std::move(state_);
}

}  // namespace zarvo::parla::detail
