#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/session.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"
#include "local_service/messages.hpp"
#include "session/public_session_fixture.hpp"
#include "support/conference_test_access.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace parla_test {

/// What a test's state-dump sink was given and how it answers; used on the SDK thread.
struct dump_sink_state {
    enum answer_mode { succeed, fail, hold };
    answer_mode mode = succeed;
    std::vector<std::size_t> sizes;  // of the dumps handed over
    nuvik::solver<void> held;        // the upload answered last while holding
};

/// A sink over `state`.
inline nuvik::hmx_state_dump_sink dump_sink_of(const std::shared_ptr<dump_sink_state>& state) {
    return [state](std::unique_ptr<zarvo::parla::internal::hmx_state_dump> dump) {
        state->sizes.push_back(dump ? dump->size() : 0);
        switch (state->mode) {
            case dump_sink_state::succeed:
                break;
            case dump_sink_state::fail:
                return nuvik::make_failed<void>(
                    std::make_exception_ptr(std::runtime_error("upload refused")));
            case dump_sink_state::hold: {
                nuvik::async_result_with_solver<void> pending;
                state->held = std::move(pending.solver);
                return std::move(pending.result);
            }
        }
        return nuvik::make_resolved<void>();
    };
}

/// A session opened through the public service against the local service, and conference
/// objects from its local creation, held in the library's map. The conference routes of the
/// error report and the leave answer what a test sets (200 at first). The engine stand-in's
/// scripts and call log start afresh with each test.
class ConferenceObjectFixture : public PublicSessionFixture {
protected:
    using conference = nuvik::conference;
    using seam = nuvik::conference_test_access;
    using State = nuvik::conference::State;

    static constexpr const char* kConference = "conf-1";

    void SetUp() override {
        zarvo::parla::internal::testing::reset();
        open_session();
        add_conference(kConference);
    }

    static std::string path_of(const std::string& id, const char* call) {
        return std::string("/v1/conferences/") + id + call;
    }

    /// Creates the conference object `id` locally (with `token` when given), with its routes.
    void add_conference(const std::string& id, const std::optional<std::string>& token = {}) {
        service_.add_route("POST", path_of(id, "/leave"), answer_from(leave_answer_));
        service_.add_route("POST", path_of(id, "/error"), answer_from(error_answer_));
        const outcome<conference_summary> made = create_local(id, token);
        ASSERT_TRUE(made.resolved()) << message_of(made.error);
    }

    /// The object in the library's map; on the SDK thread.
    conference& object(const std::string& id = kConference) {
        return *access::conferences(*impl_).at(id);
    }

    /// Gives the conference `wanted` through the seam.
    void enter(seam::setup wanted, const std::string& id = kConference) {
        auto entered = start_on(queue(), [this, &wanted, id]() mutable {
            return seam::enter_state(object(id), std::move(wanted));
        });
        const outcome<void> done = await(entered);
        ASSERT_TRUE(done.resolved()) << message_of(done.error);
    }

    /// Joined, holding media.
    void enter_joined(const std::string& id = kConference) { enter(seam::setup{}, id); }

    State state_of(const std::string& id = kConference) {
        return run_on(queue(), [this, id] { return seam::state(object(id)); });
    }

    bool holds_media(const std::string& id = kConference) {
        return run_on(queue(), [this, id] { return seam::media_of(object(id)) != nullptr; });
    }

    /// Starts a leave with `reason`.
    std::future<outcome<void>> start_leave(
        nuvik::LeaveConferenceReason reason = nuvik::LeaveConferenceReason::hang_up,
        const std::string& id = kConference) {
        return start_on(queue(), [this, reason, id] {
            nuvik::LeaveConferenceRequest request;
            request.reason = reason;
            return object(id).leave(request);
        });
    }

    /// Takes the conference out of the library's map and starts its destruction through the
    /// session.
    std::future<outcome<void>> start_destroying(const std::string& id = kConference) {
        return start_on(queue(), [this, id] {
            auto taken = std::move(access::conferences(*impl_).at(id));
            access::conferences(*impl_).erase(id);
            return open_nuvik_session().destroy_conference(std::move(taken));
        });
    }

    void destroy(const std::string& id = kConference) {
        auto ended = start_destroying(id);
        ASSERT_TRUE(await(ended).resolved());
    }

    /// Takes the library's own reaction to the end of a conference's media off the notifier. It
    /// would take an object that is not current out of the map and destroy it; tests that go on
    /// with the same object after a remote close call this first.
    void keep_objects_after_their_media_ended() {
        run_on(queue(), [this] {
            notifier().get<nuvik::conference_media_destroyed>().remove_handler_internal(
                nuvik::handler_id_of(impl_));
        });
    }

    /// Fires `event` on the internal notifier, on the SDK thread.
    template <class E>
    void fire(const E& event) {
        run_on(queue(), [this, &event] { notifier().fire(event); });
    }

    void push(const boost::json::object& message) {
        service_.push_websocket_message(local_service::json_text(message));
    }

    /// The bodies the service received at `target` in full, parsed; a request whose body is
    /// still on its way is left out.
    std::vector<boost::json::value> bodies_to(const std::string& target) const {
        std::vector<boost::json::value> found;
        for (const auto& each : requests_to(target)) {
            if (each.complete) {
                found.push_back(boost::json::parse(each.body));
            }
        }
        return found;
    }

    std::vector<boost::json::value> leaves_sent(const std::string& id = kConference) const {
        return bodies_to(path_of(id, "/leave"));
    }
    std::vector<boost::json::value> errors_sent(const std::string& id = kConference) const {
        return bodies_to(path_of(id, "/error"));
    }

    /// The newest live engine instance.
    static std::uint64_t newest_engine() {
        const auto engines = zarvo::parla::internal::testing::live_engines();
        return engines.empty() ? 0 : engines.back();
    }

    void answer_leave(unsigned status) { leave_answer_->set(status_reply(status)); }
    void answer_error(unsigned status) { error_answer_->set(status_reply(status)); }
    void answer_error(local_service::reply answer) { error_answer_->set(std::move(answer)); }

    static local_service::reply status_reply(unsigned status) {
        if (status == 200) {
            return local_service::reply{};
        }
        return local_service::error_reply(status, 0, "Failed",
                                          "answered " + std::to_string(status));
    }

    static boost::json::value leave_body(const char* reason) {
        return boost::json::value{{"reason", reason}, {"type", ""}};
    }

    const std::shared_ptr<reply_slot> leave_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
    const std::shared_ptr<reply_slot> error_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
};

}  // namespace parla_test
