// The logger's settings are process-wide and honoured once, so every case runs its scenario in a
// fresh process: the test binary starts itself again with "--logger-scenario <name> [args...]"
// and reads what the scenario wrote to standard output.
#include <gtest/gtest.h>
#include <spawn.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/nuvik/components/io/logger.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/sdk.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zarvo::parla::log_level;
using zarvo::parla::sdk;

constexpr const char* kScenarioFlag = "--logger-scenario";

// ---------------------------------------------------------------------------------------------
// The scenarios, run in the child process.

void report(const std::string& text) {
    std::printf("scenario: %s\n", text.c_str());
    std::fflush(stdout);
}

void apply(log_level level, const std::string& dir = {}) {
    sdk::log_settings settings;
    settings.sdk_log_level = level;
    settings.media_log_level = log_level::info;
    settings.log_dir = dir;
    sdk::set_log_settings(settings);
}

void log_every_level(const std::string& prefix) {
    NUVIK_LOG_ERROR << prefix << 1;
    NUVIK_LOG_WARNING << prefix << 2;
    NUVIK_LOG_INFO << prefix << 3;
    NUVIK_LOG_DEBUG << prefix << 4;
    NUVIK_LOG_VERBOSE << prefix << 5;
}

// Reports the number of the line it logged from after the line itself.
int line_format(const std::vector<std::string>&) {
    apply(log_level::error);
    const std::exception_ptr standard = std::make_exception_ptr(std::runtime_error("boom"));
    const std::exception_ptr other = std::make_exception_ptr(7);
    const std::exception_ptr none;
    const int line = __LINE__ + 1;
    NUVIK_LOG_ERROR << "text " << 42 << ' ' << standard << ' ' << other << ' ' << none;
    report("line " + std::to_string(line));
    return 0;
}

int nothing_before_settings(const std::vector<std::string>&) {
    log_every_level("line-");
    return 0;
}

// args: the level as a number. A second call with the most verbose level changes nothing.
int levels(const std::vector<std::string>& args) {
    apply(static_cast<log_level>(std::stoi(args.at(0))));
    log_every_level("line-");
    apply(log_level::verbose);
    log_every_level("again-");
    return 0;
}

// args: the level as a number, the directory.
int daily_file(const std::vector<std::string>& args) {
    apply(static_cast<log_level>(std::stoi(args.at(0))), args.at(1));
    NUVIK_LOG_INFO << "after-file";
    return 0;
}

// args: an unusable directory, then a usable one.
int bad_directory(const std::vector<std::string>& args) {
    try {
        apply(log_level::warning, args.at(0));
        report("no exception");
    } catch (const zarvo::parla::exception& e) {
        report(std::string("caught: ") + e.what());
    }
    apply(log_level::verbose, args.at(1));
    NUVIK_LOG_WARNING << "still-warning";
    NUVIK_LOG_DEBUG << "no-debug";
    return 0;
}

// args: the directory. Another thread writes lines while the settings go in.
int concurrent_logging(const std::vector<std::string>& args) {
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        for (int i = 0; !stop.load(); ++i) {
            NUVIK_LOG_ERROR << "writer " << i;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    apply(log_level::info, args.at(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    writer.join();
    NUVIK_LOG_ERROR << "done";
    return 0;
}

// A sink that keeps lines and formats them later (as spdlog's ring buffer, backtrace and
// asynchronous loggers do) still sees each line's source after the statement ended.
int kept_lines(const std::vector<std::string>&) {
    apply(log_level::error);
    auto keeper = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    keeper->set_pattern("%s:%#|%v");
    spdlog::default_logger_raw()->sinks().push_back(keeper);
    const int line = __LINE__ + 1;
    NUVIK_LOG_ERROR << "kept";
    std::vector<std::string> kept = keeper->last_formatted();
    report("kept " + (kept.empty() ? std::string("nothing") : kept.front()));
    report("line " + std::to_string(line));
    return 0;
}

int run_scenario_in_child(const std::string& name, const std::vector<std::string>& args) {
    using scenario = std::function<int(const std::vector<std::string>&)>;
    const std::map<std::string, scenario> scenarios = {
        {"nothing_before_settings", nothing_before_settings},
        {"levels", levels},
        {"line_format", line_format},
        {"daily_file", daily_file},
        {"bad_directory", bad_directory},
        {"concurrent_logging", concurrent_logging},
        {"kept_lines", kept_lines},
    };
    const auto found = scenarios.find(name);
    if (found == scenarios.end()) {
        report("unknown scenario " + name);
        return 2;
    }
    return found->second(args);
}

// ---------------------------------------------------------------------------------------------
// The test side.

struct child_result {
    int exit_code = -1;
    std::string output;
};

child_result run_scenario(const std::string& name, const std::vector<std::string>& args = {}) {
    std::vector<std::string> words = {"/proc/self/exe", kScenarioFlag, name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    child_result result;
    if (spawned != 0) {
        close(pipe_ends[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A fresh directory under the system's temporary directory, removed with everything in it.
class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "parla-logger-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.push_back(entry.path());
    }
    return files;
}

/// One line as the pattern "[%T.%f] %^%-5l%$ [%s:%#]\t%v" writes it (without colours).
struct log_line {
    std::string time;    // hh:mm:ss.uuuuuu
    std::string level;   // padded to five characters
    std::string source;  // file name ':' line
    std::string text;
};

bool is_time_of_day(const std::string& time) {
    const std::string shape = "dd:dd:dd.dddddd";
    if (time.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(time[i])) != 0;
        if ((shape[i] == 'd') != digit || (!digit && time[i] != shape[i])) {
            return false;
        }
    }
    return true;
}

/// The log lines of an output, in order; lines of another shape are left out.
std::vector<log_line> log_lines(const std::string& output) {
    std::vector<log_line> lines;
    std::istringstream in(output);
    std::string raw;
    while (std::getline(in, raw)) {
        const std::size_t time_end = raw.find("] ");
        const std::size_t source_start = raw.find(" [", time_end);
        const std::size_t source_end = raw.find("]\t", source_start);
        if (raw.rfind('[', 0) != 0 || time_end == std::string::npos ||
            source_start == std::string::npos || source_end == std::string::npos) {
            continue;
        }
        log_line line;
        line.time = raw.substr(1, time_end - 1);
        line.level = raw.substr(time_end + 2, source_start - time_end - 2);
        line.source = raw.substr(source_start + 2, source_end - source_start - 2);
        line.text = raw.substr(source_end + 2);
        lines.push_back(line);
    }
    return lines;
}

/// The level of the line with this text, or nothing when no such line was written.
std::optional<std::string> level_of(const std::vector<log_line>& lines, const std::string& text) {
    for (const log_line& line : lines) {
        if (line.text == text) {
            return line.level;
        }
    }
    return std::nullopt;
}

/// The local time a daily file's name carries, when the name is "cppsdk-%Y-%m-%d-%H-%M-%S.log".
std::optional<std::time_t> time_in_file_name(const std::string& name) {
    std::tm fields{};
    int consumed = 0;
    if (name.size() != 30 ||
        std::sscanf(name.c_str(), "cppsdk-%4d-%2d-%2d-%2d-%2d-%2d.log%n", &fields.tm_year,
                    &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
                    &fields.tm_sec, &consumed) != 6 ||
        consumed != 30) {
        return std::nullopt;
    }
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

std::string hour_minute(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

std::time_t now() {
    return std::time(nullptr);
}

TEST(LoggerProcess, NothingIsWrittenBeforeSettings) {
    const child_result child = run_scenario("nothing_before_settings");
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.output, "");
}

// Lines of the levels up to the set one are written, at spdlog's level of the same name (the
// most verbose one at trace); the second call of the settings changes nothing.
TEST(LoggerProcess, LevelFiltering) {
    const char* const names[] = {"error", "warning", "info ", "debug", "trace"};
    for (const int level : {0, 1, 3, 4, 5, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const child_result child = run_scenario("levels", {std::to_string(level)});
        EXPECT_EQ(child.exit_code, 0);
        for (const std::string prefix : {"line-", "again-"}) {
            for (int line = 1; line <= 5; ++line) {
                const std::optional<std::string> written =
                    level_of(log_lines(child.output), prefix + std::to_string(line));
                if (line <= level) {
                    EXPECT_EQ(written, names[line - 1]) << prefix << line << " in:\n"
                                                        << child.output;
                } else {
                    EXPECT_FALSE(written.has_value()) << prefix << line << " in:\n" << child.output;
                }
            }
        }
    }
}

TEST(LoggerProcess, LineFormat) {
    const child_result child = run_scenario("line_format");
    EXPECT_EQ(child.exit_code, 0);
    const std::vector<log_line> lines = log_lines(child.output);
    ASSERT_EQ(lines.size(), 1u) << child.output;
    const log_line& line = lines[0];
    EXPECT_TRUE(is_time_of_day(line.time)) << line.time;
    EXPECT_EQ(line.level, "error");
    // An empty exception pointer is written like one that holds no standard exception.
    EXPECT_EQ(line.text, "text 42 boom unknown exception unknown exception");
    // The source is the file's last path component and the line of the statement, which the
    // scenario reports after its log line.
    const std::string source_prefix = "logger_process_test.cpp:";
    ASSERT_EQ(line.source.rfind(source_prefix, 0), 0u) << line.source;
    const std::string number = line.source.substr(source_prefix.size());
    const std::string raw_line = "[" + line.time + "] error [" + line.source + "]\t" + line.text;
    EXPECT_EQ(child.output, raw_line + "\nscenario: line " + number + "\n");
}

// The file is named by the local time at which it was opened and rotates at that time of day;
// the directory is taken as it is, whatever characters it holds.
TEST(LoggerProcess, DailyFileInTheDirectory) {
    struct Case {
        const char* subdir;
        const char* suffix;  // appended to the directory handed over
    };
    const Case cases[] = {
        {"plain", ""},
        {"trailing-separator", "/"},
        {"format %Y %d {} }{ {:02d}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subdir);
        const temp_dir root;
        const fs::path dir = root.path() / c.subdir;
        fs::create_directory(dir);
        const std::string given = dir.string() + c.suffix;

        const std::time_t before = now();
        const child_result child = run_scenario("daily_file", {"4", given});
        const std::time_t after = now();
        EXPECT_EQ(child.exit_code, 0) << child.output;

        const std::vector<fs::path> files = files_in(dir);
        ASSERT_EQ(files.size(), 1u) << child.output;
        const std::string name = files[0].filename().string();
        const std::optional<std::time_t> opened = time_in_file_name(name);
        ASSERT_TRUE(opened.has_value()) << name;
        EXPECT_GE(*opened, before - 1);
        EXPECT_LE(*opened, after + 1);

        const std::string rotate_line_start = given + "/" + name + " will rotate at ";
        const std::size_t at = child.output.find(rotate_line_start);
        ASSERT_NE(at, std::string::npos) << child.output;
        const std::string rotation = child.output.substr(at + rotate_line_start.size(), 5);
        EXPECT_TRUE(rotation == hour_minute(before) || rotation == hour_minute(after)) << rotation;
        EXPECT_EQ(level_of(log_lines(child.output), "after-file"), "info ");

        const std::string content = read_file(files[0]);
        EXPECT_NE(content.find(rotate_line_start + rotation + "\n"), std::string::npos) << content;
        const std::vector<log_line> in_file = log_lines(content);
        ASSERT_EQ(in_file.size(), 2u) << content;
        EXPECT_EQ(in_file[0].level, "debug");
        EXPECT_EQ(in_file[1].level, "info ");
        EXPECT_EQ(in_file[1].text, "after-file");
        EXPECT_TRUE(is_time_of_day(in_file[1].time)) << in_file[1].time;
    }
}

TEST(LoggerProcess, RotationLineNeedsDebugLevel) {
    const temp_dir dir;
    const child_result child = run_scenario("daily_file", {"3", dir.path().string()});
    EXPECT_EQ(child.exit_code, 0);
    const std::vector<fs::path> files = files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string content = read_file(files[0]);
    EXPECT_NE(content.find("\tafter-file\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("will rotate"), std::string::npos) << content;
    EXPECT_EQ(child.output.find("will rotate"), std::string::npos) << child.output;
}

// A directory that cannot be used fails with the library's exception; the level is set anyway,
// and a second call, even with a good directory, changes nothing.
TEST(LoggerProcess, BadDirectory) {
    const temp_dir root;
    const fs::path blocker = root.path() / "a-file";
    std::ofstream(blocker) << "not a directory";
    const fs::path bad = blocker / "logs";
    const fs::path good = root.path() / "good";
    fs::create_directory(good);

    const child_result child = run_scenario("bad_directory", {bad.string(), good.string()});
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_NE(child.output.find("scenario: caught: Cannot log to directory " + bad.string() + ": "),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("\tstill-warning\n"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("no-debug"), std::string::npos) << child.output;
    EXPECT_TRUE(files_in(good).empty());
    EXPECT_FALSE(fs::exists(bad));
}

TEST(LoggerProcess, SinksThatFormatLaterSeeTheSource) {
    const child_result child = run_scenario("kept_lines");
    EXPECT_EQ(child.exit_code, 0);
    const std::size_t at = child.output.find("scenario: line ");
    ASSERT_NE(at, std::string::npos) << child.output;
    const std::string number = child.output.substr(at + 15, child.output.find('\n', at) - at - 15);
    EXPECT_NE(child.output.find("scenario: kept logger_process_test.cpp:" + number + "|kept\n"),
              std::string::npos)
        << child.output;
}

// Lines written by another thread while the file goes in: no data race (the sanitizer builds
// fail the child), and lines written afterwards reach the file.
TEST(LoggerProcess, SettingsWhileAnotherThreadLogs) {
    const temp_dir dir;
    const child_result child = run_scenario("concurrent_logging", {dir.path().string()});
    EXPECT_EQ(child.exit_code, 0);
    const std::vector<fs::path> files = files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(read_file(files[0]).find("\tdone\n"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == kScenarioFlag) {
        return run_scenario_in_child(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
