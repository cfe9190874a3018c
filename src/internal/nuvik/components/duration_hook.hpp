#pragma once

#include <chrono>
#include <mutex>

namespace nuvik {

/// A period the library reads and tests replace: the state behind each timing seam. Guarded by
/// a mutex, so any thread may read or set it; production code only reads it.
class duration_hook {
public:
    explicit duration_hook(std::chrono::milliseconds library_value)
        : library_value_(library_value), value_(library_value) {}

    duration_hook(const duration_hook&) = delete;
    duration_hook& operator=(const duration_hook&) = delete;

    std::chrono::milliseconds current() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

    void set(std::chrono::milliseconds value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        value_ = value;
    }

    /// Back to the library's own value.
    void reset() { set(library_value_); }

private:
    const std::chrono::milliseconds library_value_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds value_;
};

}  // namespace nuvik
