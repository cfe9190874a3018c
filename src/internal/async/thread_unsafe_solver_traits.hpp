#pragma once

#include <memory>

#include "internal/async/state_allocator.hpp"
#include "internal/async/task.hpp"
#include "zarvo/parla/async_result.hpp"

namespace nuvik {

/// The flavour of every result inside the library: callbacks are `comm::Task`s and nothing is
/// locked, because a result and all its stages live on one task queue's thread.
struct thread_unsafe_solver_traits {
    template <class Signature>
    using callback = comm::Task<Signature>;

    class lockable {
    public:
        struct no_lock {};
        no_lock lock() const noexcept { return {}; }
    };

    /// One allocation holds the control block and the (64-byte aligned) state together.
    template <class State>
    static std::shared_ptr<State> make_state() {
        return std::allocate_shared<State>(state_allocator<State>());
    }
};

template <class T>
using async_result = zarvo::parla::detail::async_result<T, thread_unsafe_solver_traits>;

template <class T>
using solver = zarvo::parla::detail::solver<T, thread_unsafe_solver_traits>;

template <class T>
using async_result_with_solver =
    zarvo::parla::detail::async_result_with_solver<T, thread_unsafe_solver_traits>;

/// A resolved internal result.
template <class T, class... V>
async_result<T> make_resolved(V&&... value) {
    return async_result<T>::resolved(std::forward<V>(value)...);
}

/// A failed internal result.
template <class T>
async_result<T> make_failed(std::exception_ptr error) {
    return async_result<T>::failed(std::move(error));
}

}  // namespace nuvik
