/*
 * Turns the two callbacks of a public result into one future, so that a test can block on it and
 * finds a failure in the outcome's `error` rather than thrown by `get()`.
 */
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "support/socket_outcome.hpp"
#include "zarvo/parla/service_result.hpp"

namespace parla_test {

/// Follows a public result from the test's thread; the future holds how it ended.
template <class T>
std::future<outcome<T>> follow_public(zarvo::parla::service_result<T>&& result) {
    // Shared because both handlers need the promise and it must outlive this call; whichever
    // handler runs sets it.
    auto done = std::make_shared<std::promise<outcome<T>>>();
    auto ended = done->get_future();
    std::move(result)
        .then([done](auto&&... value) {
            outcome<T> finished;
            finished.value.emplace(std::forward<decltype(value)>(value)...);
            done->set_value(std::move(finished));
        })
        .on_error([done](std::exception_ptr&& error) {
            outcome<T> finished;
            finished.error = std::move(error);
            done->set_value(std::move(finished));
        });
    return ended;
}

}  // namespace parla_test
