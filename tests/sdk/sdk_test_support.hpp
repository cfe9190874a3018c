#pragma once

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/nuvik/common/init_fault_hook.hpp"
#include "internal/nuvik/components/base64.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "support/queue_helpers.hpp"
#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/sdk.hpp"

namespace parla_test {

/// The names of the process's threads, read from /proc/self/task/*/comm.
inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

inline std::size_t threads_named(const std::string& name) {
    const std::vector<std::string> names = thread_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

/// Whether no thread of the library is left; a joined thread may linger in /proc for a moment.
inline bool library_threads_gone() {
    return wait_until([] {
        for (const char* name : {"nuviksdk", "nuvik_media", "nuvik_main"}) {
            if (threads_named(name) != 0) {
                return false;
            }
        }
        return true;
    });
}

inline std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

/// Keeps the calling thread, and the threads it starts from now on, on the core it runs on. Best
/// effort: where the system refuses, nothing changes.
inline void pin_to_one_core() {
    const int core = sched_getcpu();
    if (core < 0) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

/// Gives the calling thread the lowest scheduling class, so that any thread it wakes on its
/// core runs first. Best effort, like `pin_to_one_core`.
inline void lower_to_idle_priority() {
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
}

/// A JSON Web Token around `payload` (JSON text), Base64url-encoded without padding.
inline std::string make_token(const std::string& payload) {
    std::string encoded = nuvik::base64::encode(payload);
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '='), encoded.end());
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return "eyJhbGciOiJIUzI1NiJ9." + encoded + ".c2lnbmF0dXJl";
}

/// A token that expires `seconds` from now (in the past for a negative count).
inline std::string token_expiring_in(long long seconds) {
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    return make_token(R"({"iss":"parla-tests","exp":)" + std::to_string(now + seconds) + "}");
}

/// The application's side of the refresh hand-off: keeps every `refresh_token` the library
/// hands over, for a test to answer or drop from its own thread.
class refresh_inbox {
public:
    using callback_type = std::function<void(std::unique_ptr<zarvo::parla::refresh_token>)>;

    callback_type callback() {
        return [state = state_](std::unique_ptr<zarvo::parla::refresh_token> answer) {
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->received.push_back(std::move(answer));
            state->arrived.notify_all();
        };
    }

    /// How many requests wait to be taken.
    std::size_t waiting() const {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->received.size();
    }

    /// The oldest request not taken yet; null when none arrives within two seconds.
    std::unique_ptr<zarvo::parla::refresh_token> take() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->arrived.wait_for(lock, std::chrono::seconds(2),
                                 [this] { return !state_->received.empty(); });
        if (state_->received.empty()) {
            return nullptr;
        }
        std::unique_ptr<zarvo::parla::refresh_token> first = std::move(state_->received.front());
        state_->received.pop_front();
        return first;
    }

private:
    struct shared_state {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::unique_ptr<zarvo::parla::refresh_token>> received;
    };
    std::shared_ptr<shared_state> state_ = std::make_shared<shared_state>();
};

/// A refresh callback for tests that never refresh.
inline refresh_inbox::callback_type ignoring_refreshes() {
    return [](std::unique_ptr<zarvo::parla::refresh_token>) {};
}

inline zarvo::parla::sdk_impl& impl_of(zarvo::parla::sdk& library) {
    return dynamic_cast<zarvo::parla::sdk_impl&>(library);
}

/// Destroys `library` on another thread and waits at most `limit`. A destruction that hangs
/// cannot be undone: the test reports it and the process ends.
inline void destroy_within(std::unique_ptr<zarvo::parla::sdk>&& library,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> destroyed = done->get_future();
    std::thread destroyer([library = std::move(library), done]() mutable {
        library.reset();
        done->set_value();
    });
    if (destroyed.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the sdk object's destruction did not return within %lld ms\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    destroyer.join();
}

/// Arms one failing step of the initialisation for as long as it lives.
class scoped_init_fault {
public:
    scoped_init_fault(nuvik::init_fault_hook::step failing, std::exception_ptr error) {
        nuvik::init_fault_hook::arm(failing, std::move(error));
    }
    ~scoped_init_fault() { nuvik::init_fault_hook::disarm(); }

    scoped_init_fault(const scoped_init_fault&) = delete;
    scoped_init_fault& operator=(const scoped_init_fault&) = delete;
};

}  // namespace parla_test
