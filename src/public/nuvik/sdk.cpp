#include "zarvo/parla/sdk.hpp"

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "public/nuvik/sdk_impl.hpp"

namespace zarvo::parla {

std::unique_ptr<sdk> sdk::create(
    const std::string& access_token,
    std::function<void(std::unique_ptr<refresh_token>)>&& refresh_callback) {
    // Every refresh calls it; refusing it now is better than failing each refresh later.
    if (!refresh_callback) {
        throw std::invalid_argument("sdk::create needs a refresh callback");
    }
    auto impl = std::make_unique<sdk_impl>();
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> start = started->get_future();
    impl->queue().post([library = impl.get(), started, access_token,
                        callback = std::move(refresh_callback)]() mutable {
        auto run_init = [&] { return library->init(access_token, std::move(callback)); };
        detail::wrap_as_solver<void, nuvik::thread_unsafe_solver_traits>::invoke_and_wrap(run_init)
            .then([started] { started->set_value(); })
            .on_error([started](std::exception_ptr&& error) { started->set_exception(error); });
    });
    try {
        start.get();
    } catch (...) {
        // The shutdown takes down what the initialisation had built, then the queue's thread.
        impl.reset();
        throw;
    }
    return impl;
}

sdk::~sdk() = default;

}  // namespace zarvo::parla
