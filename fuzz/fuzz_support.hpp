#pragma once

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/nuvik/components/io/logger.hpp"

// What the entry points share: the library's log lines are formatted at the most detailed
// level, as the diagnostics of a hostile reply would be, but go nowhere; a broken property is
// reported as a crash, like a sanitizer finding.

namespace parla_fuzz {

/// Every level on, every line dropped. Called once, before the first input.
inline void log_everything_nowhere() {
    auto& sinks = spdlog::default_logger_raw()->sinks();
    sinks.clear();
    sinks.push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
    nuvik::logger::set_log_level(zarvo::parla::log_level::verbose);
}

/// Aborts with `what` when `holds` is false, so that libFuzzer keeps the input.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

/// The input cut at each `separator`; an input without one is a single part.
inline std::vector<std::string_view> split(std::string_view input, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = input.find(separator);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        input.remove_prefix(at + 1);
    }
}

}  // namespace parla_fuzz
