#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/nuvik/components/io/logger.hpp"

namespace parla_test {

/// Collects the library's log lines as "<level>|<text>" (or in another spdlog pattern) while it
/// lives; logging is on at the warning level (or at `level`) meanwhile.
class log_capture {
public:
    explicit log_capture(const std::string& pattern = "%l|%v",
                         zarvo::parla::log_level level = zarvo::parla::log_level::warning)
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        previous_ = nuvik::logger::get_log_level();
        // Before the sink is added: setting the level sets every sink's pattern.
        nuvik::logger::set_log_level(level);
        sink_->set_pattern(pattern);
        spdlog::default_logger()->sinks().push_back(sink_);
    }

    ~log_capture() {
        auto& sinks = spdlog::default_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        nuvik::logger::set_log_level(previous_);
    }

    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out = sink_->last_formatted();
        for (std::string& line : out) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    zarvo::parla::log_level previous_;
};

}  // namespace parla_test
