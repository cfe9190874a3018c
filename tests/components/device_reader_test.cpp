/*
 * Checks how the device reader gathers model, processor, system and memory, and how the result is
 * delivered. Most tests replace the table of named system values with readers of their own, then
 * compare the returned fields and the warnings logged for values that failed. One test leaves the
 * table alone and compares with values it reads from Linux itself. The queue tests start a reading
 * on a worker queue and wait for an atomic flag; they then fetch the outcome through that queue.
 * The replaced table and the simulated thread failure are process-wide, so the fixture clears both
 * after each test.
 */
#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/device_reader.hpp"
#include "internal/nuvik/components/device_report.hpp"
#include "internal/nuvik/components/io/device_reader_platform_linux.hpp"
#include "rest/rest_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"

namespace {

using nuvik::device_info;
using platform = nuvik::device_reader_platform_linux;
using table = platform::system_value_table;
using parla_test::run_on;
using parla_test::wait_until;

// One capture serves the whole process, so its lines pile up from test to test. A test notes the
// line count first and looks only at what came after it.
parla_test::log_capture& captured() {
    static parla_test::log_capture capture;
    return capture;
}

/// The "Failed to get: " warnings logged since `from` lines.
std::vector<std::string> warnings_since(std::size_t from) {
    std::vector<std::string> found;
    const auto lines = captured().lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        // `rfind` with position 0 can match only at the start of the text, which makes it a prefix
        // test. Other log lines are skipped, so unrelated logging does not disturb the
        // comparisons.
        if (lines[i].text.rfind("Failed to get: ", 0) == 0) {
            found.push_back(lines[i].text);
        }
    }
    return found;
}

// The value is copied into the reader, which can therefore be called any number of times and
// outlives the caller's argument.
platform::system_value_reader answer(platform::system_value value) {
    return [value] { return std::optional<platform::system_value>(value); };
}

platform::system_value_reader no_answer() {
    // An empty optional means that the value could not be read. This differs from an empty string,
    // which counts as a successful answer.
    return [] { return std::optional<platform::system_value>(); };
}

/// Every name answered, as a Mac would.
table every_name() {
    // The memory value is in bytes: 17179869184 / 1024 = 16777216 KiB, the 16 * 1024 * 1024
    // expected in the table of cases.
    return {
        {"hw.model", answer(std::string("MacBookPro18,3"))},
        {"machdep.cpu.brand_string", answer(std::string("Apple M1 Pro"))},
        {"kern.ostype", answer(std::string("Darwin"))},
        {"kern.osrelease", answer(std::string("21.6.0"))},
        {"hw.memsize", answer(std::int64_t{17179869184})},
    };
}

// The table is taken by value, so the caller's one stays as it was, and calls can be nested to
// change several names. An existing reader is replaced and a missing name is added.
table with(table values, const std::string& name, platform::system_value_reader reader) {
    values[name] = std::move(reader);
    return values;
}

table without(table values, const std::string& name) {
    values.erase(name);
    return values;
}

// The destructor also runs when an ASSERT ends a test early, so a replaced table or a simulated
// failure does not leak into the next test. Members of a derived fixture, its queue among them,
// are already gone by then.
class DeviceReader : public ::testing::Test {
protected:
    DeviceReader() { captured(); }
    ~DeviceReader() override {
        platform::reset_system_values_for_testing();
        nuvik::device_reader::set_thread_start_failure_for_testing({});
    }
};

// Each value fails on its own: a failed text becomes empty, failed memory becomes 0, one warning
// names the value, and the other fields stay intact. The system text is the kernel type, a space
// and the release, and the space stays when either part is missing.
TEST_F(DeviceReader, LayerTable) {
    const std::string longest(511, 'x');
    // The longest text that is accepted; one byte more counts as a failure. It must outlive the
    // cases, because one of them keeps a pointer into it.
    const struct {
        const char* name;
        table values;
        const char* model;
        const char* cpu;
        const char* os;
        // Whole KiB, rounded down: 2049 bytes give 2 and 1023 bytes give 0. That 0 comes without a
        // warning, which is how it differs from a failed reading.
        std::uint64_t ram_kb;
        std::vector<std::string> warnings;
    } cases[] = {
        {"every name answered",
         every_name(),
         "MacBookPro18,3",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {}},
        {"model fails",
         with(every_name(), "hw.model", no_answer()),
         "",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {"Failed to get: hw.model"}},
        {"processor fails",
         with(every_name(), "machdep.cpu.brand_string", no_answer()),
         "MacBookPro18,3",
         "",
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {"Failed to get: machdep.cpu.brand_string"}},
        {"kernel type fails: the space stays",
         with(every_name(), "kern.ostype", no_answer()),
         "MacBookPro18,3",
         "Apple M1 Pro",
         " 21.6.0",
         16 * 1024 * 1024,
         {"Failed to get: kern.ostype"}},
        {"kernel release fails: the space stays",
         with(every_name(), "kern.osrelease", no_answer()),
         "MacBookPro18,3",
         "Apple M1 Pro",
         "Darwin ",
         16 * 1024 * 1024,
         {"Failed to get: kern.osrelease"}},
        {"memory fails",
         with(every_name(), "hw.memsize", no_answer()),
         "MacBookPro18,3",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         0,
         {"Failed to get: hw.memsize"}},
        {"a name the machine lacks fails like an unreadable one",
         without(every_name(), "hw.model"),
         "",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {"Failed to get: hw.model"}},
        {"a value of the other kind fails",
         with(with(every_name(), "hw.model", answer(std::int64_t{1})), "hw.memsize",
              answer(std::string("17179869184"))),
         "",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         0,
         {"Failed to get: hw.model", "Failed to get: hw.memsize"}},
        {"a text of 512 bytes does not fit the buffer",
         with(every_name(), "machdep.cpu.brand_string", answer(std::string(512, 'x'))),
         "MacBookPro18,3",
         "",
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {"Failed to get: machdep.cpu.brand_string"}},
        {"a text of 511 bytes does",
         with(every_name(), "machdep.cpu.brand_string", answer(longest)),
         "MacBookPro18,3",
         longest.c_str(),
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {}},
        {"empty texts are values",
         with(every_name(), "hw.model", answer(std::string())),
         "",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         16 * 1024 * 1024,
         {}},
        {"memory below 1 KiB",
         with(every_name(), "hw.memsize", answer(std::int64_t{1023})),
         "MacBookPro18,3",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         0,
         {}},
        {"memory is truncated to whole KiB",
         with(every_name(), "hw.memsize", answer(std::int64_t{2049})),
         "MacBookPro18,3",
         "Apple M1 Pro",
         "Darwin 21.6.0",
         2,
         {}},
        {"everything fails",
         {},
         "",
         "",
         " ",
         0,
         {"Failed to get: hw.model", "Failed to get: machdep.cpu.brand_string",
          "Failed to get: kern.ostype", "Failed to get: kern.osrelease",
          "Failed to get: hw.memsize"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole table, so nothing carries over from the case before.
        platform::set_system_values_for_testing(c.values);
        const std::size_t before = captured().lines().size();
        // Called directly on the test thread, so all warnings are in the log when it returns and
        // no waiting is needed.
        const device_info info = platform::read_device_info();
        EXPECT_EQ(info.name, c.model);
        EXPECT_EQ(info.cpu, c.cpu);
        EXPECT_EQ(info.os, c.os);
        EXPECT_EQ(info.ram_kb, c.ram_kb);
        // Compares the complete list, so an extra warning, a missing one or a different order
        // fails as well. This is also the only check that tells an empty model text from a failed
        // one.
        EXPECT_EQ(warnings_since(before), c.warnings);
    }
}

TEST_F(DeviceReader, TheReportWhenEveryValueFails) {
    // An empty table does not bring back the machine's own values; it makes every name fail.
    platform::set_system_values_for_testing({});
    device_info info = platform::read_device_info();
    // Copied before `info` is moved into the report. The text depends on the time zone of the
    // machine, so only its "UTC" prefix can be checked and the rest is carried into the expected
    // texts.
    const std::string zone = info.utc_offset_text;
    ASSERT_EQ(zone.rfind("UTC", 0), 0U) << zone;

    const nuvik::telemetry_api::Device report =
        nuvik::make_device_report(std::move(info), "u1", "2.2.0", 1600000000123);
    const nuvik::request upload = parla_test::builder_chain().telemetry.device(report);
    EXPECT_EQ(upload.target, "/v1/telemetry/metrics/device/users/u1/timestamp/1600000000123");
    // The failed values are sent as 0 and empty strings, not left out, and the system name is the
    // lone space between two empty parts.
    EXPECT_TRUE(parla_test::json_text_matches(
        R"({"metrics":{"hardware":{"ram":0,"cpu":""},"sdkPlatform":"native",
                       "sdkVersion":"2.2.0","timeZone":")" +
            zone + R"(","os":" ","name":""},
            "timestamp":1600000000123,"userId":"u1","version":"1.0","type":"device"})",
        upload.body));
    // The three spaces after "os:" are the separator, the system name that is itself one space,
    // and the next separator.
    EXPECT_EQ(nuvik::device_report_log_text(report),
              "Sending device info telemetry: name:  os:   cpu:  ramKB: 0 timestamp: "
              "1600000000123 " +
                  zone);
}

TEST_F(DeviceReader, TheReportOfAFullReading) {
    device_info info;
    info.name = "MacBookPro18,3";
    info.cpu = "Apple M1 Pro";
    info.os = "Darwin 21.6.0";
    info.ram_kb = 16 * 1024 * 1024;
    // Three and a half hours behind UTC is -(10800 + 1800) = -12600 seconds, which must appear as
    // "UTC-03:30". The half hour and the negative sign together catch a format that drops the
    // minutes or applies the sign to one part only.
    info.set_utc_offset(device_info::seconds(-(3 * 3600 + 30 * 60)));

    const nuvik::telemetry_api::Device report =
        nuvik::make_device_report(std::move(info), "user-7", "2.2.0", 42);
    const nuvik::request upload = parla_test::builder_chain().telemetry.device(report);
    EXPECT_EQ(upload.target, "/v1/telemetry/metrics/device/users/user-7/timestamp/42");
    EXPECT_TRUE(parla_test::json_text_matches(
        R"({"metrics":{"hardware":{"ram":16777216,"cpu":"Apple M1 Pro"},"sdkPlatform":"native",
                       "sdkVersion":"2.2.0","timeZone":"UTC-03:30","os":"Darwin 21.6.0",
                       "name":"MacBookPro18,3"},
            "timestamp":42,"userId":"user-7","version":"1.0","type":"device"})",
        upload.body));
    EXPECT_EQ(nuvik::device_report_log_text(report),
              "Sending device info telemetry: name: MacBookPro18,3 os: Darwin 21.6.0 cpu: Apple "
              "M1 Pro ramKB: 16777216 timestamp: 42 UTC-03:30");
}

/// The first "model name" of /proc/cpuinfo, read here independently.
std::optional<std::string> cpu_model_name() {
    // Gives nothing when the file cannot be opened or has no such line, since the loop then ends
    // without a match. Some processor architectures do not list a model name at all.
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            // The name starts two characters after the colon, past ": ". For a line ending in ":
            // Some CPU" the result is "Some CPU". Only the first match counts, as the file repeats
            // the line for each logical processor.
            const auto at = line.find(": ");
            return at == std::string::npos ? std::nullopt
                                           : std::optional<std::string>(line.substr(at + 2));
        }
    }
    return std::nullopt;
}

std::optional<std::string> dmi_product_name() {
    std::ifstream file("/sys/class/dmi/id/product_name");
    std::string text;
    // A file that cannot be opened and one without any content both count as no answer. `getline`
    // leaves out the line end, so the text can be compared as it is.
    if (!file || !std::getline(file, text)) {
        return std::nullopt;
    }
    return text;
}

// No table is set here, so the reader goes to the machine itself. What the machine offers varies,
// so the test first finds out what is readable and then expects either the value or an empty field
// with its warning.
TEST_F(DeviceReader, TheMachinesOwnValues) {
    const std::size_t before = captured().lines().size();
    const device_info info = platform::read_device_info();
    // Filled in the order model, then processor, because the list is compared with the log in
    // order.
    std::vector<std::string> expected_warnings;

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(info.os, std::string(names.sysname) + " " + names.release);

    struct sysinfo facts {};
    ASSERT_EQ(sysinfo(&facts), 0);
    // `totalram` counts units of `mem_unit` bytes. It is widened to 64 bits before the
    // multiplication, which could overflow where `unsigned long` has 32 bits. With a unit of 1 and
    // 8589934592 units the result is 8388608 KiB.
    EXPECT_EQ(info.ram_kb, static_cast<std::uint64_t>(facts.totalram) * facts.mem_unit / 1024);
    EXPECT_GT(info.ram_kb, 0U);

    if (const std::optional<std::string> model = dmi_product_name()) {
        EXPECT_EQ(info.name, *model);
    } else {
        // Containers often hide the DMI tables.
        EXPECT_EQ(info.name, "");
        expected_warnings.push_back("Failed to get: hw.model");
    }
    if (const std::optional<std::string> cpu = cpu_model_name()) {
        EXPECT_EQ(info.cpu, *cpu);
    } else {
        EXPECT_EQ(info.cpu, "");
        expected_warnings.push_back("Failed to get: machdep.cpu.brand_string");
    }
    EXPECT_EQ(warnings_since(before), expected_warnings);
    EXPECT_EQ(info.utc_offset_text.rfind("UTC", 0), 0U);
}

// The name is a fixed part of what the service is told, so it stays "MACOS" even with the Linux
// platform class, and both ways of asking must agree.
TEST_F(DeviceReader, TypeIsTheServicesPlatformName) {
    EXPECT_EQ(nuvik::device_reader::type(), "MACOS");
    EXPECT_EQ(platform::platform_type(), "MACOS");
}

/// What a reading delivered on the queue, and where.
struct delivery {
    // Set only by a successful reading. After a failure it stays empty and `error` holds the
    // message, so a test can print that message when the value is missing.
    std::optional<device_info> info;
    std::string error;
    bool on_queue = false;
};

class DeviceReaderOnQueue : public DeviceReader {
protected:
    /// Starts a reading on the queue; its outcome lands in `seen_`.
    void start_reading() {
        // The reading is started on the queue, and its callbacks store what they got. Each sets
        // `done_` last, so whoever sees the flag finds the other fields complete.
        run_on(*queue_, [this] {
            nuvik::device_reader::get(*queue_)
                .then([this](device_info&& info) {
                    seen_.on_queue = queue_->is_current();
                    seen_.info = std::move(info);
                    done_ = true;
                })
                .on_error([this](std::exception_ptr&& e) {
                    seen_.error = parla_test::message_of(e);
                    done_ = true;
                });
        });
    }

    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("device_reader_test");
    // Atomic because the test thread polls it while the queue sets it. `seen_` has no such
    // protection and is copied out through `run_on`.
    std::atomic<bool> done_{false};
    delivery seen_;
};

TEST_F(DeviceReaderOnQueue, AReadingIsDeliveredOnTheQueue) {
    platform::set_system_values_for_testing(every_name());
    start_reading();
    ASSERT_TRUE(wait_until([this] { return done_.load(); }));
    const delivery seen = run_on(*queue_, [this] { return seen_; });
    ASSERT_TRUE(seen.info) << seen.error;
    EXPECT_TRUE(seen.on_queue);
    EXPECT_EQ(seen.info->name, "MacBookPro18,3");
    EXPECT_EQ(seen.info->os, "Darwin 21.6.0");
    EXPECT_EQ(seen.info->ram_kb, 16U * 1024 * 1024);
}

TEST_F(DeviceReaderOnQueue, AHeldReadingArrivesOnceReleased) {
    // Blocks the model reader until the test lets it go, which holds the reading at a known point.
    // The reader captures its own copy of the shared future.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    platform::set_system_values_for_testing(with(every_name(), "hw.model", [&, released] {
        ++calls;
        released.wait();
        return std::optional<platform::system_value>(std::string("held"));
    }));
    start_reading();
    // Waits until the reader is really inside the call. Without this the check that follows could
    // pass just because the reading had not begun.
    ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
    // The queue goes on while the thread reads.
    EXPECT_FALSE(run_on(*queue_, [this] { return done_.load(); }));

    release.set_value();
    ASSERT_TRUE(wait_until([this] { return done_.load(); }));
    const delivery seen = run_on(*queue_, [this] { return seen_; });
    ASSERT_TRUE(seen.info) << seen.error;
    EXPECT_EQ(seen.info->name, "held");
    // Holding up a reader does not make the reading ask again: one reading calls it once.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(DeviceReaderOnQueue, AReaderThatThrowsFailsTheResult) {
    platform::set_system_values_for_testing(with(every_name(), "kern.ostype", []() {
        // The return after the throw is never reached, but it gives the lambda its return type.
        // Without it the type would be void and the lambda would not fit the reader signature.
        throw std::runtime_error("no kernel");
        return std::optional<platform::system_value>();
    }));
    start_reading();
    ASSERT_TRUE(wait_until([this] { return done_.load(); }));
    const delivery seen = run_on(*queue_, [this] { return seen_; });
    // A reader that throws is not treated like one without an answer. The whole reading fails and
    // the message reaches the error callback, with no partly filled device information.
    EXPECT_FALSE(seen.info);
    EXPECT_EQ(seen.error, "no kernel");
}

TEST_F(DeviceReaderOnQueue, AThreadThatCannotStart) {
    std::atomic<int> calls{0};
    platform::set_system_values_for_testing({{"hw.model", [&] {
                                                  ++calls;
                                                  return std::optional<platform::system_value>();
                                              }}});
    // From here until the seam is cleared, starting the reading thread fails with this code, as it
    // would when the system has no threads left.
    nuvik::device_reader::set_thread_start_failure_for_testing(
        std::make_error_code(std::errc::resource_unavailable_try_again));
    const std::optional<std::system_error> error =
        run_on(*queue_, [this]() -> std::optional<std::system_error> {
            // The failure leaves `get` as an exception in the calling thread and not through the
            // returned result. It is caught on the queue and handed back as a value for the test
            // thread to inspect.
            try {
                nuvik::device_reader::get(*queue_);
            } catch (const std::system_error& e) {
                return e;
            }
            return std::nullopt;
        });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::make_error_code(std::errc::resource_unavailable_try_again));
    // Only the beginning of the text is fixed; the description of the error code that follows is
    // up to the standard library.
    EXPECT_EQ(std::string(error->what()).rfind("thread constructor failed", 0), 0U)
        << error->what();
    // No reader may have been called, which shows that the reading does not fall back to running
    // on the queue itself.
    EXPECT_EQ(calls.load(), 0);

    // Normal starts again once the seam is cleared.
    nuvik::device_reader::set_thread_start_failure_for_testing({});
    start_reading();
    ASSERT_TRUE(wait_until([this] { return done_.load(); }));
    // The table from the start of the test is still in place, so its single reader is called now.
    // The names it lacks fail with warnings but do not stop the reading.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(DeviceReaderOnQueue, TheResultIsHandedOutOnce) {
    platform::set_system_values_for_testing(every_name());
    const bool second_is_empty = run_on(*queue_, [this] {
        nuvik::device_reader reader(*queue_);
        nuvik::async_result<device_info> first = reader.get_info_once();
        // The first call took the result out of the reader, so a second one gets an empty result
        // and not another handle to the same reading.
        const bool empty = reader.get_info_once().is_empty();
        // The result must still be pending however quickly the thread finishes, because its
        // delivery needs a turn of the queue and this task is occupying it.
        return empty && first.is_pending();
        // The reader joins its thread here, before the delivery it posted has run.
    });
    EXPECT_TRUE(second_is_empty);
}

}  // namespace
