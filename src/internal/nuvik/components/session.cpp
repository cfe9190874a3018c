#include "internal/nuvik/components/session.hpp"

#include <exception>
#include <utility>

#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik {

async_result<void> session::destroy_conference(async_destructible_ptr<conference> target) {
    return async_destructible_deleter<conference>::destroy(std::move(target))
        .consume_errors([](std::exception_ptr&& error) {
            NUVIK_LOG_WARNING << "Error shutting down the conference: " << error;
        });
}

async_result<void> session::prepare_destruction() {
    return make_resolved<void>();
}

}  // namespace nuvik
