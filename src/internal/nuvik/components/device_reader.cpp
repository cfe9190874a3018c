#include "internal/nuvik/components/device_reader.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "internal/async/mt_raii_solver.hpp"
#include "internal/nuvik/components/io/device_reader_platform_linux.hpp"

namespace nuvik {

namespace {

using platform = device_reader_platform_linux;

struct thread_start_seam {
    std::mutex mutex;
    std::error_code failure;
};

thread_start_seam& seam() {
    static thread_start_seam instance;
    return instance;
}

void check_thread_start_seam() {
    thread_start_seam& state = seam();
    std::error_code failure;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        failure = state.failure;
    }
    if (failure) {
        // What std::thread itself throws: the system's reason only.
        throw std::system_error(failure);
    }
}

template <class F>
std::thread start_thread(F&& body) {
    try {
        check_thread_start_seam();
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

}  // namespace

std::string device_reader::type() {
    return platform::platform_type();
}

async_result<device_info> device_reader::get(task_queue& queue) {
    auto reader = std::make_unique<device_reader>(queue);
    async_result<device_info> info = reader->get_info_once();
    // The continuation owns the reader, so the thread is joined where the result ends.
    return std::move(info).then(
        [reader = std::move(reader)](device_info&& facts) { return std::move(facts); });
}

device_reader::device_reader(task_queue& queue) {
    async_result_with_solver<device_info> pending;
    result_ = std::move(pending.result);
    auto solver = std::make_unique<mt_raii_solver<device_info>>(queue, std::move(pending.solver));
    thread_ = start_thread([solver = std::move(solver)]() mutable {
        platform::read_platform_info(std::move(solver));
    });
}

device_reader::~device_reader() {
    if (!thread_.joinable()) {
        return;
    }
    // Only a queue that dropped the delivery could end the result on the reader's own thread;
    // joining itself would throw from a destructor.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

async_result<device_info> device_reader::get_info_once() {
    return std::move(result_);
}

void device_reader::set_thread_start_failure_for_testing(std::error_code error) {
    thread_start_seam& state = seam();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.failure = error;
}

}  // namespace nuvik
