#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace nuvik {

/// Owns the end of a chain and, unless it is handed on with `forward()`, drains it to its end
/// with callbacks that do nothing, dropping its error. `R` is a result template over the value
/// type T: the plain internal result, or `async_guard::protected_async_result`, whose count then
/// stays taken until the chain has ended.
template <template <class> class R, class T>
class async_result_finalizer {
public:
    explicit async_result_finalizer(R<T>&& result) noexcept : result_(std::move(result)) {}

    async_result_finalizer(async_result_finalizer&& other) noexcept = default;
    async_result_finalizer& operator=(async_result_finalizer&&) = delete;
    async_result_finalizer(const async_result_finalizer&) = delete;
    async_result_finalizer& operator=(const async_result_finalizer&) = delete;

    ~async_result_finalizer() { finally(); }

    /// A finalizer that owns the chain now; this one is left empty and drains nothing.
    [[nodiscard]] async_result_finalizer forward() && {
        return async_result_finalizer(std::move(result_));
    }

    /// The chain itself, for a caller that follows its outcome; this finalizer is left empty.
    [[nodiscard]] R<T> take_result() && { return std::move(result_); }

    /// Runs `step` (no arguments) once a chain of void has ended, whatever its outcome; for a
    /// protected chain only while its guard still validates, and the count stays taken until
    /// `step` has returned. Does nothing when it owns no chain.
    template <class F>
    void finally(F&& step) {
        static_assert(std::is_void_v<T>, "a final step follows chains of void");
        if (result_.is_empty()) {
            return;
        }
        std::move(result_)
            .consume_errors([](std::exception_ptr&&) {})
            .then([step = std::decay_t<F>(std::forward<F>(step))]() mutable { step(); })
            .on_error([](std::exception_ptr&&) {});
    }

    /// Drains the chain now. Does nothing when it owns no chain.
    void finally() {
        if (result_.is_empty()) {
            return;
        }
        std::move(result_).then([](auto&&...) {}).on_error([](std::exception_ptr&&) {});
    }

private:
    R<T> result_;
};

}  // namespace nuvik
