#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "events/event_test_support.hpp"
#include "internal/nuvik/components/invitation_manager.hpp"
#include "internal/nuvik/media/media_factory.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "support/queue_helpers.hpp"
#include "support/sdk_impl_test_access.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace parla_test {

/// How a public result ended: "done", or the `what()` text of its error; "pending" when it has
/// not ended within `limit`.
template <class T>
std::string outcome_text(zarvo::parla::service_result<T>&& result,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::future<T> ended = future_of(std::move(result));
    if (ended.wait_for(limit) != std::future_status::ready) {
        return "pending";
    }
    try {
        ended.get();
        return "done";
    } catch (const std::exception& e) {
        return e.what();
    }
}

/// The value of a public result that must resolve.
template <class T>
T value_of(zarvo::parla::service_result<T>&& result) {
    return future_of(std::move(result)).get();
}

/// An address standing for one of the application's media objects, which the library only
/// passes on and never calls. `n` tells them apart; 0 gives null.
template <class T>
T* stand_in(std::uintptr_t n) {
    return n == 0 ? nullptr : reinterpret_cast<T*>(0x10000 + n * 0x100);
}

/// A library object over the engine stand-in, created as an application creates it, with its
/// conference state set through the test seam. The engine's call log starts with the library.
class media_services_test : public ::testing::Test {
protected:
    using status = zarvo::parla::conference_status;
    using access = zarvo::parla::sdk_impl_test_access;

    void SetUp() override {
        zarvo::parla::internal::testing::reset();
        lib_ = std::make_unique<library_under_test>();
        zarvo::parla::internal::testing::reset();
    }

    void TearDown() override {
        if (lib_ && lib_->alive()) {
            leave_conference();
            lib_->destroy();
        }
        lib_.reset();
        zarvo::parla::internal::testing::reset();
    }

    zarvo::parla::sdk& library() { return lib_->library(); }
    zarvo::parla::sdk_impl& impl() { return lib_->impl(); }

    /// A conference object in the map under `conference_id`, made the current conference with
    /// `current`.
    void enter_conference(status current, const std::string& conference_id = "conf-1") {
        if (!invitations_) {
            invitations_ = run_on(impl().queue(), [this] {
                return std::make_unique<nuvik::invitation_manager>(*impl().internal_notifier());
            });
        }
        access::add_conference(impl(), conference_id,
                               make_stand_alone_conference(impl(), *invitations_, conference_id));
        access::set_current_conference(impl(), conference_id, current);
    }

    /// No current conference, and none in the map.
    void leave_conference() {
        access::clear_current_conference(impl());
        access::destroy_conferences(impl());
        if (invitations_) {
            run_on(impl().queue(), [this] { invitations_.reset(); });
        }
    }

    /// Destroys the library object on another thread, as `destroy_within` does; `join()` the
    /// returned thread once the test has let the shutdown finish.
    std::thread destroy_in_background() {
        return std::thread([library = std::move(lib_)]() mutable { library->destroy(); });
    }

    /// Waits until the shutdown under way has taken the media factory from the library object.
    static bool factory_taken(zarvo::parla::sdk_impl& object) {
        return wait_until([&object] {
            return run_on(object.queue(), [&object] { return object.media_factory() == nullptr; });
        });
    }

    std::unique_ptr<library_under_test> lib_;
    /// What the conferences of `enter_conference` take as their session's invitation manager;
    /// used and destroyed on the SDK thread, before the library object.
    std::unique_ptr<nuvik::invitation_manager> invitations_;
};

}  // namespace parla_test
