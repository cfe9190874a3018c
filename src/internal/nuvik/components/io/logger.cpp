#include "internal/nuvik/components/io/logger.hpp"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

std::atomic<logger::log_level> g_sdk_log_level{logger::log_level::off};
std::atomic<logger::log_level> g_me_log_level{logger::log_level::off};

constexpr const char* kPattern = "[%T.%f] %^%-5l%$ [%s:%#]\t%v";
constexpr const char* kFilePattern = "/cppsdk-%Y-%m-%d-%H-%M-%S.log";

spdlog::level::level_enum to_spdlog(logger::log_level level) {
    static constexpr std::array<spdlog::level::level_enum, 5> kTable = {
        spdlog::level::off, spdlog::level::err, spdlog::level::warn, spdlog::level::info,
        spdlog::level::debug};
    const auto index = static_cast<std::uint32_t>(level);
    return index < kTable.size() ? kTable[index] : spdlog::level::trace;
}

/// Names the daily files: only the file-name part is a time pattern; the directory in front is
/// taken as it is, so a directory holding '%', '{' or '}' names the file it should.
struct directory_preserving_calculator {
    static spdlog::filename_t calc_filename(const spdlog::filename_t& path, const std::tm& now) {
        const std::size_t slash = path.find_last_of('/');
        const std::size_t name_start = slash == spdlog::filename_t::npos ? 0 : slash + 1;
        // One extra character tells an empty expansion apart from a buffer that is too small.
        const std::string pattern = path.substr(name_start) + ' ';
        std::string name(64, '\0');
        for (;;) {
            const std::size_t count =
                std::strftime(name.data(), name.size(), pattern.c_str(), &now);
            if (count != 0) {
                name.resize(count - 1);
                break;
            }
            name.resize(name.size() * 2);
        }
        return path.substr(0, name_start) + name;
    }
};

using daily_sink = spdlog::sinks::daily_file_sink<std::mutex, directory_preserving_calculator>;

}  // namespace

logger::logger(log_level level, std::string_view file_tag, int line)
    : enabled_(g_sdk_log_level.load(std::memory_order_relaxed) >= level && level != log_level::off),
      level_(level),
      line_(line) {
    if (enabled_) {
        file_tag_.assign(file_tag);
        text_.emplace();
    }
}

logger::~logger() {
    if (!enabled_) {
        return;
    }
    try {
        const std::string text = text_->str();
        spdlog::default_logger_raw()->log(spdlog::source_loc{file_tag_.c_str(), line_, ""},
                                          to_spdlog(level_), text);
    } catch (...) {
        // A log line never fails the statement that wrote it.
    }
}

logger& logger::operator<<(const std::exception_ptr& error) {
    if (enabled_) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            *text_ << e.what();
        } catch (...) {
            *text_ << "unknown exception";
        }
    }
    return *this;
}

void logger::set_log_level(log_level level) {
    g_sdk_log_level.store(level, std::memory_order_relaxed);
    spdlog::set_level(to_spdlog(level));
    spdlog::set_pattern(kPattern, spdlog::pattern_time_type::local);
}

logger::log_level logger::get_log_level() {
    return g_sdk_log_level.load(std::memory_order_relaxed);
}

void logger::set_media_engine_log_level(log_level level) {
    g_me_log_level.store(level, std::memory_order_relaxed);
}

logger::log_level logger::get_media_engine_log_level() {
    return g_me_log_level.load(std::memory_order_relaxed);
}

void logger::set_log_directory(const std::string& dir) {
    if (dir.empty()) {
        return;
    }
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    try {
        auto sink = std::make_shared<daily_sink>(dir + kFilePattern, local.tm_hour, local.tm_min,
                                                 /*truncate=*/false, /*max_files=*/0);
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            kPattern, spdlog::pattern_time_type::local));
        spdlog::default_logger_raw()->sinks().push_back(sink);
        NUVIK_LOG_DEBUG << fmt::format("{} will rotate at {:02d}:{:02d}", sink->filename(),
                                       local.tm_hour, local.tm_min);
    } catch (const std::exception& e) {
        // Every failure of setting up the file (spdlog's, or a file-system error underneath it)
        // reaches the application as the library's own exception.
        throw zarvo::parla::exception(fmt::format("Cannot log to directory {}: {}", dir, e.what()));
    }
}

}  // namespace nuvik
