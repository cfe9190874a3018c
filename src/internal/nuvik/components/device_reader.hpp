#pragma once

#include <string>
#include <system_error>
#include <thread>

#include "internal/async/task_queue.hpp"
#include "internal/async/thread_unsafe_solver_traits.hpp"
#include "internal/nuvik/components/io/device_info.hpp"

namespace nuvik {

/// One reading of the machine's facts for the device report, on a short-lived unnamed thread
/// of its own, so that slow system calls never hold the SDK queue.
class device_reader {
public:
    /// The platform name the identify request and the service know: "MACOS".
    static std::string type();

    /// Starts a reader and returns the result of its `device_info`, delivered on `queue`. Called
    /// on `queue`'s thread. The reader is deleted, and its thread joined, on that thread when the
    /// value has been passed on or the result has failed. Throws the `std::system_error` of the
    /// constructor when the thread cannot start.
    static async_result<device_info> get(task_queue& queue);

    /// Starts the reading thread. Throws `std::system_error` with the system's code and a text
    /// beginning "thread constructor failed" when it cannot start.
    explicit device_reader(task_queue& queue);

    /// Joins the thread.
    ~device_reader();

    device_reader(const device_reader&) = delete;
    device_reader& operator=(const device_reader&) = delete;

    /// The pending result; a second call gets an empty one.
    async_result<device_info> get_info_once();

    /// Test seam: while `error` is set, starting a reader's thread fails with it, as the
    /// system's refusal would. An empty code restores normal starts. Process-wide.
    static void set_thread_start_failure_for_testing(std::error_code error);

private:
    async_result<device_info> result_;
    std::thread thread_;
};

}  // namespace nuvik
