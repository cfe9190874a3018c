#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "internal/async/thread_unsafe_solver_traits.hpp"

namespace nuvik {

template <class T>
struct async_destructible_deleter;

/// Owns a component with a two-phase teardown. Dropping, resetting or overwriting it leaves the
/// object alive: only `async_destructible_deleter<T>::destroy` deletes it.
template <class T>
using async_destructible_ptr = std::unique_ptr<T, async_destructible_deleter<T>>;

template <class T>
struct async_destructible_deleter {
    void operator()(T*) const noexcept {}

    /// Runs `prepare_destruction()` of the object and deletes it once that has completed, also
    /// when it failed (the error is dropped). The returned result resolves right after the
    /// deletion, which runs where the preparation completes: inside this call when it completed
    /// at once. A null pointer gives a resolved result.
    static async_result<void> destroy(async_destructible_ptr<T> ptr) {
        T* const object = ptr.release();
        if (object == nullptr) {
            return make_resolved<void>();
        }
        auto prepare = [object] { return object->prepare_destruction(); };
        async_result<void> prepared = zarvo::parla::detail::wrap_as_solver<
            void, thread_unsafe_solver_traits>::invoke_and_wrap(prepare);
        return std::move(prepared)
            .then([object] { std::unique_ptr<T> deleted(object); })
            .consume_errors([object](std::exception_ptr&&) { std::unique_ptr<T> deleted(object); });
    }
};

/// The base of components held through `async_destructible_ptr`. T provides
/// `async_result<void> prepare_destruction()`.
template <class T>
class async_destructible {
public:
    template <class... A>
    static async_destructible_ptr<T> async_destructible_base_do_create(A&&... args) {
        return async_destructible_ptr<T>(std::make_unique<T>(std::forward<A>(args)...).release());
    }
};

}  // namespace nuvik
