#pragma once

#include <string>

#include "internal/async/async_destructible.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/http.hpp"

namespace nuvik {

/// The telemetry of one session, owned by the session and taken down with it in two phases.
/// For now it sends nothing and registers nothing: the configuration, the statistics and the
/// state dumps come with the telemetry layer behind this same interface. Used on the SDK
/// thread only.
class telemetry : public async_destructible<telemetry> {
public:
    /// The telemetry of the session whose requests `parent` builds, for `user_id` and the
    /// application's `sdk_version`. Throws what the test hook (telemetry_fault_hook.hpp) is
    /// armed with.
    static async_destructible_ptr<telemetry> create(task_queue& queue, internal_notifier& notifier,
                                                    const http& parent, rest_api_socket& rest,
                                                    const std::string& user_id,
                                                    const std::string& sdk_version);

    /// Runs the two-phase teardown; completes once the object is deleted. Never fails; an empty
    /// pointer completes at once.
    static async_result<void> destroy(async_destructible_ptr<telemetry> target);

    /// Only `create` builds one.
    telemetry() = default;
    telemetry(const telemetry&) = delete;
    telemetry& operator=(const telemetry&) = delete;

    /// The first phase of the teardown; completes at once while nothing is in flight.
    async_result<void> prepare_destruction();
};

}  // namespace nuvik
