// The main-loop check with its real one-second wait, on its own and as the media factory of a
// library object answers it over a main dispatch queue that never serves or serves late.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/nuvik/media/main_dispatch_hook.hpp"
#include "internal/nuvik/media/main_dispatch_queue.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "internal/nuvik/media/system_main_loop.hpp"
#include "sdk/sdk_test_support.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

TEST(SystemMainLoopSlow, GivesUpAfterOneSecond) {
    nuvik::main_dispatch_queue main_queue({nuvik::main_dispatch_queue::behaviour::never});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(nuvik::system_main_loop::is_running(main_queue));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

/// The main dispatch queue of the library objects created while it lives.
class scoped_main_dispatch {
public:
    explicit scoped_main_dispatch(nuvik::main_dispatch_queue::options choice) {
        nuvik::main_dispatch_hook::set(choice);
    }
    ~scoped_main_dispatch() { nuvik::main_dispatch_hook::clear(); }

    scoped_main_dispatch(const scoped_main_dispatch&) = delete;
    scoped_main_dispatch& operator=(const scoped_main_dispatch&) = delete;
};

// Chosen before the library object exists: the factory builds its queue with that choice.
TEST(SystemMainLoopSlow, TheLibrarysFactoryAnswersFalseForAQueueThatIsNotServedInTime) {
    using behaviour = nuvik::main_dispatch_queue::behaviour;
    for (const behaviour mode : {behaviour::never, behaviour::late}) {
        SCOPED_TRACE(mode == behaviour::never ? "never served" : "served late");
        std::unique_ptr<zarvo::parla::sdk> library;
        {
            const scoped_main_dispatch chosen({mode, std::chrono::milliseconds(1500)});
            library = zarvo::parla::sdk::create(parla_test::token_expiring_in(3600),
                                                parla_test::ignoring_refreshes());
        }
        zarvo::parla::sdk_impl& impl = parla_test::impl_of(*library);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(parla_test::run_on(
            impl.queue(), [&impl] { return impl.media_factory()->system_main_loop_running(); }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        parla_test::destroy_within(std::move(library));
        EXPECT_TRUE(parla_test::library_threads_gone());
    }
}

}  // namespace
