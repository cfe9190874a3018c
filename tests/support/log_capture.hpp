/*
 * Keeps what goes through spdlog's default logger in memory, so that a test can search it or wait
 * for it. Construction swaps the logger's outputs for one in-memory sink. Logging threads append
 * to that sink under its mutex and wake the waiters; the searches work on a copy of the lines,
 * while the waits scan the live list under the same mutex. Lines are not removed, so a wait also
 * counts those logged before it began.
 */
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/nuvik/components/io/logger.hpp"

namespace parla_test {

/// Collects the library's log lines from its construction on, at every level, in place of the
/// process-wide logger's outputs. One per test process.
class log_capture {
public:
    struct line {
        std::chrono::steady_clock::time_point when;
        std::string text;
    };

    log_capture() : sink_(std::make_shared<sink>()) {
        // spdlog does not guard this vector, so no other thread may be logging while it is
        // changed.
        auto& sinks = spdlog::default_logger_raw()->sinks();
        sinks.clear();
        sinks.push_back(sink_);
        nuvik::logger::set_log_level(zarvo::parla::log_level::verbose);
    }
    // Only turns the level off: the sink stays in the logger, which shares ownership of it, and
    // the former outputs are not put back.
    ~log_capture() { nuvik::logger::set_log_level(zarvo::parla::log_level::off); }

    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<line> lines() const { return sink_->copy(); }

    /// The lines whose text is `text` exactly.
    std::vector<line> lines_equal(const std::string& text) const {
        std::vector<line> found;
        // `lines()` returns a copy, so moving elements out of it leaves the captured lines intact.
        for (auto& each : lines()) {
            if (each.text == text) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    bool contains(const std::string& text) const { return !lines_equal(text).empty(); }

    /// Waits until a line is `text`; false on timeout.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) const {
        return sink_->wait_for(text, limit);
    }

    /// The number of lines that start with `prefix`.
    std::size_t count_starting_with(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& each : lines()) {
            // Searching backwards from position 0 can match only at the start of the line; an
            // empty prefix matches every line.
            count += each.text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    /// Waits until at least `count` lines start with one of `prefixes`; false on timeout.
    bool wait_for_starting_with(const std::vector<std::string>& prefixes, std::size_t count,
                                std::chrono::milliseconds limit) const {
        return sink_->wait_for_starting_with(prefixes, count, limit);
    }

private:
    class sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<line> copy() {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_;
        }
        bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The condition is tested before the first sleep, so a line already captured returns
            // at once, and it runs with mutex_ held.
            return added_.wait_for(lock, limit, [&] {
                for (const auto& each : lines_) {
                    if (each.text == text) {
                        return true;
                    }
                }
                return false;
            });
        }

        bool wait_for_starting_with(const std::vector<std::string>& prefixes, std::size_t count,
                                    std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> lock(mutex_);
            return added_.wait_for(lock, limit, [&] {
                std::size_t found = 0;
                for (const auto& each : lines_) {
                    for (const std::string& prefix : prefixes) {
                        if (each.text.rfind(prefix, 0) == 0) {
                            ++found;
                            // A line counts once however many prefixes it matches: with "a" and
                            // "ab", the line "abc" adds 1.
                            break;
                        }
                    }
                }
                return found >= count;
            });
        }

    protected:
        // The payload is a view that is valid only during this call, hence the copy. It is the
        // bare message, without the time and level a pattern would add, so callers can compare
        // whole texts.
        void sink_it_(const spdlog::details::log_msg& message) override {
            // base_sink holds mutex_ here.
            lines_.push_back({std::chrono::steady_clock::now(),
                              std::string(message.payload.data(), message.payload.size())});
            added_.notify_all();
        }
        void flush_() override {}

    private:
        std::vector<line> lines_;
        std::condition_variable added_;
    };

    std::shared_ptr<sink> sink_;
};

}  // namespace parla_test
