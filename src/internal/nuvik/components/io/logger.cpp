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
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "internal/nuvik/components/io/log_file_name.hpp"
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

using daily_sink = spdlog::sinks::daily_file_sink<std::mutex, log_file_name>;

/// The daily file just opened: its name and the local time of day at which it rotates.
struct daily_file {
    std::string name;
    int hour;
    int minute;
};

/// Opens the daily file in `dir` and adds it to the outputs of the process-wide logger.
daily_file add_daily_file(const std::string& dir) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    try {
        auto sink = std::make_shared<daily_sink>(dir + kFilePattern, local.tm_hour, local.tm_min,
                                                 /*truncate=*/false, /*max_files=*/0);
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            kPattern, spdlog::pattern_time_type::local));
        daily_file file{sink->filename(), local.tm_hour, local.tm_min};
        // Last, so that a failure leaves no file behind in the logger.
        spdlog::default_logger_raw()->sinks().push_back(std::move(sink));
        return file;
    } catch (const std::exception& e) {
        // Every failure of setting up the file (spdlog's, or a file-system error underneath it)
        // reaches the application as the library's own exception.
        throw zarvo::parla::exception(fmt::format("Cannot log to directory {}: {}", dir, e.what()));
    }
}

/// A copy of `tag` that lives as long as the process. spdlog keeps only the pointer of a line's
/// source file, and sinks that format later (ring buffers, backtraces, asynchronous loggers)
/// read it after the statement that wrote the line has ended. There are as many tags as source
/// files that log, so the set stays small.
const char* lasting_file_tag(const std::string& tag) {
    struct lasting_tags {
        std::mutex mutex;
        std::unordered_set<std::string> tags;  // nodes do not move when the set grows
    };
    // Never destroyed: threads a host left running may still log while statics go, and sinks
    // may format lines after that.
    static lasting_tags* const lasting = std::make_unique<lasting_tags>().release();
    const std::lock_guard<std::mutex> lock(lasting->mutex);
    return lasting->tags.insert(tag).first->c_str();
}

void announce(const daily_file& file) {
    NUVIK_LOG_DEBUG << fmt::format("{} will rotate at {:02d}:{:02d}", file.name, file.hour,
                                   file.minute);
}

}  // namespace

bool logger::is_enabled(log_level level) noexcept {
    return g_sdk_log_level.load(std::memory_order_acquire) >= level && level != log_level::off;
}

logger::logger(log_level level, std::string_view file_tag, int line)
    : enabled_(is_enabled(level)), level_(level), line_(line) {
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
        spdlog::default_logger_raw()->log(
            spdlog::source_loc{lasting_file_tag(file_tag_), line_, ""}, to_spdlog(level_), text);
    } catch (...) {
        // A log line never fails the statement that wrote it.
    }
}

logger& logger::operator<<(const std::exception_ptr& error) {
    if (enabled_) {
        if (!error) {
            // Rethrowing an empty pointer is undefined: a line must never bring the process down.
            *text_ << "unknown exception";
            return *this;
        }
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
    spdlog::set_level(to_spdlog(level));
    spdlog::set_pattern(kPattern, spdlog::pattern_time_type::local);
    // Published last, with release: a thread that sees the level enabled also sees the
    // process-wide logger as it was set up before, outputs included.
    g_sdk_log_level.store(level, std::memory_order_release);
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
    if (!dir.empty()) {
        announce(add_daily_file(dir));
    }
}

void logger::apply_settings(log_level sdk_level, log_level media_level, const std::string& dir) {
    set_media_engine_log_level(media_level);
    // The file joins the process-wide logger while the library's lines are still off: that
    // logger's list of outputs takes no lock, and once a level is set any thread may write.
    std::optional<daily_file> file;
    std::exception_ptr file_error;
    if (!dir.empty()) {
        try {
            file = add_daily_file(dir);
        } catch (...) {
            file_error = std::current_exception();
        }
    }
    set_log_level(sdk_level);
    if (file) {
        announce(*file);
    }
    if (file_error) {
        std::rethrow_exception(file_error);
    }
}

}  // namespace nuvik
