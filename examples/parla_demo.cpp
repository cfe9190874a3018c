// A host program of the library. It grows with the library: for now it shows how a host reads
// the outcome of an asynchronous result and catches the library's exceptions by class.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "zarvo/parla/async_result.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using result = zarvo::parla::detail::async_result<int, zarvo::parla::thread_safe_solver_traits>;

void report(result&& r) {
    std::move(r)
        .then([](int value) { std::printf("value: %d\n", value); })
        .on_error([](std::exception_ptr&& error) {
            try {
                std::rethrow_exception(error);
            } catch (const zarvo::parla::io_exception& e) {
                std::printf("transport error: %s\n", e.what());
            } catch (const std::exception& e) {
                std::printf("error: %s\n", e.what());
            }
        });
}

}  // namespace

int main() {
    report(result::resolved(42));
    report(result::failed(std::make_exception_ptr(std::runtime_error("no service yet"))));
    return 0;
}
