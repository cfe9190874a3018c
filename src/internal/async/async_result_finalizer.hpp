#pragma once

#include <exception>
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
