#pragma once

#include <mutex>
#include <utility>

namespace nuvik {

/// A value the library reads and tests replace: the state behind each test seam that holds one
/// setting (a period, a file to look beside). Guarded by a mutex, so any thread may read or set
/// it; production code only reads it.
template <class T>
class hook_value {
public:
    explicit hook_value(T library_value) : library_value_(library_value), value_(library_value) {}

    hook_value(const hook_value&) = delete;
    hook_value& operator=(const hook_value&) = delete;

    T current() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

    void set(T value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }

    /// Back to the library's own value.
    void reset() { set(library_value_); }

private:
    const T library_value_;
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace nuvik
