#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>

#include "zarvo/parla/service_result.hpp"

namespace parla_bench {

/// An access token the library can read (a JSON Web Token), expiring long after any run.
inline std::string access_token() {
    // {"iss":"parla-bench","exp":4102444800}, Base64url-encoded without padding.
    return "eyJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJwYXJsYS1iZW5jaCIsImV4cCI6NDEwMjQ0NDgwMH0."
           "c2lnbmF0dXJl";
}

/// Waits until `result` completes; a failure ends the program, as a benchmark cannot go on.
template <class T>
void await_or_abort(zarvo::parla::service_result<T>&& result, const char* what) {
    std::promise<void> ended;
    std::move(result)
        .then([&ended](auto&&...) { ended.set_value(); })
        .on_error([what](std::exception_ptr&& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s failed: %s\n", what, e.what());
            } catch (...) {
                std::fprintf(stderr, "%s failed\n", what);
            }
            std::abort();
        });
    ended.get_future().wait();
}

}  // namespace parla_bench
