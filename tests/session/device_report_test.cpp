// The device report of an open session's telemetry, through the public session service against
// the local service, with the machine's values read from a table the test sets.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "internal/nuvik/components/device_reader.hpp"
#include "internal/nuvik/components/io/device_reader_platform_linux.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "rest/rest_test_support.hpp"
#include "session/public_session_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::follow_public;
using parla_test::message_of;
using parla_test::outcome;
using parla_test::wait_until;
using platform = nuvik::device_reader_platform_linux;

// The user id, "/timestamp/" and the report's own timestamp follow this prefix, which is why the
// route is registered by prefix and not by full path.
constexpr const char* kReports = "/v1/telemetry/metrics/device/users/";

/// A configuration reply with the device report on and everything else off.
std::string device_configuration(int ttl = 0) {
    // The ttl is written as a bare number. With 1 the configuration is asked for again after one
    // telemetry second; with 0 no renewal follows, so a single report is expected.
    return R"({"device":{"enabled":true},"hmx":{"enabled":false},"ttl":)" + std::to_string(ttl) +
           R"(,"webrtc":{"batch":0,"enabled":false,"samplingFreqSec":0}})";
}

local_service::reply json_reply(std::string body) {
    return local_service::reply{200, {{"Content-Type", "application/json"}}, std::move(body), {}};
}

// The session is not opened here, because the configuration is read as it opens: a test first
// calls configure() and then open_session(). The replaced machine values, thread failure and
// timing are static and thus shared by the whole process.
class DeviceReport : public parla_test::PublicSessionFixture {
protected:
    DeviceReport() {
        service_.add_prefix_route("PUT", kReports, local_service::reply{});
        platform::set_system_values_for_testing(machine());
    }

    // Undoes the static replacements even when an ASSERT ended the test early, so that later tests
    // see the real machine and timing.
    ~DeviceReport() override {
        platform::reset_system_values_for_testing();
        nuvik::device_reader::set_thread_start_failure_for_testing({});
        nuvik::telemetry_timing::restore_defaults();
    }

    /// A Mac's values; every read counted in `reads_`.
    platform::system_value_table machine() {
        // The lambdas hold the counter through a shared pointer of their own, so it stays valid
        // for as long as the table does.
        const auto answer = [reads = reads_](platform::system_value value) {
            return [reads, value] {
                ++*reads;
                return std::optional<platform::system_value>(value);
            };
        };
        // The memory size is given in bytes and reported in kilobytes: 17179869184 / 1024 =
        // 16777216, the number the report test expects.
        return {
            {"hw.model", answer(std::string("MacBookPro18,3"))},
            {"machdep.cpu.brand_string", answer(std::string("Apple M1 Pro"))},
            {"kern.ostype", answer(std::string("Darwin"))},
            {"kern.osrelease", answer(std::string("21.6.0"))},
            {"hw.memsize", answer(std::int64_t{17179869184})},
        };
    }

    // Gives the replies in order and then repeats the last one. With two replies the indexes are
    // 0, 1, 1 and so on. The list must not be empty, since size() - 1 would wrap around.
    void configure(std::vector<local_service::reply> replies) {
        // Shared, because the route handler outlives this call, and atomic, so that requests
        // served on different threads get different indexes.
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        service_.add_route("GET", kTelemetryConfiguration,
                           [replies = std::move(replies), next](const auto&) {
                               const std::size_t index = next->fetch_add(1);
                               return replies[std::min(index, replies.size() - 1)];
                           });
    }

    std::vector<local_service::recorded_request> reports() const {
        std::vector<local_service::recorded_request> found;
        for (auto& each : service_.requests()) {
            if (each.target.rfind(kReports, 0) == 0) {
                found.push_back(std::move(each));
            }
        }
        return found;
    }

    /// The time zone text this machine gives now.
    static std::string local_time_zone() {
        // Uses the same reader as the report, so the expected text is right in whatever time zone
        // the test runs.
        nuvik::device_info info;
        platform::read_timezone_offset(info);
        return info.utc_offset_text;
    }

    const std::shared_ptr<std::atomic<int>> reads_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DeviceReport, TheReportGoesUpUnderItsOwnTimestamp) {
    configure({json_reply(device_configuration())});
    open_session();
    // The request arrives at the service before its reply is handled, so the log line that follows
    // the reply needs a wait of its own.
    ASSERT_TRUE(wait_until([this] { return reports().size() == 1; }));
    ASSERT_TRUE(log_.wait_for("Device info telemetry data sent", 5s));

    const local_service::recorded_request report = reports().front();
    EXPECT_EQ(report.method, "PUT");
    const std::string path = std::string(kReports) + kUserId + "/timestamp/";
    ASSERT_EQ(report.target.rfind(path, 0), 0U) << report.target;
    // The timestamp cannot be known beforehand. It is cut from the path and put into the expected
    // body and log line, which proves that the three agree.
    const std::string stamp = report.target.substr(path.size());
    const std::string zone = local_time_zone();
    const boost::json::value expected = boost::json::parse(
        R"({"metrics":{"hardware":{"ram":16777216,"cpu":"Apple M1 Pro"},"sdkPlatform":"native",)"
        R"("sdkVersion":"2.2.0","timeZone":")" +
        zone + R"(","os":"Darwin 21.6.0","name":"MacBookPro18,3"},"timestamp":)" + stamp +
        R"(,"userId":"user-1","version":"1.0","type":"device"})");
    EXPECT_TRUE(parla_test::same_json_in_order(boost::json::parse(report.body), expected))
        << report.body;

    // Picks out three headers in the order they were sent, so a change of order fails as well as a
    // wrong value.
    std::vector<std::string> headers;
    for (const auto& [name, value] : report.headers) {
        if (name == "Authorization" || name == "X-Token" || name == "Content-Type") {
            headers.push_back(name + ": " + value);
        }
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Authorization: Bearer " + access_token_,
                                                 std::string("X-Token: ") + kUserToken,
                                                 "Content-Type: application/json"}));
    EXPECT_EQ(lines_equal("Sending device info telemetry: name: MacBookPro18,3 os: Darwin 21.6.0 "
                          "cpu: Apple M1 Pro ramKB: 16777216 timestamp: " +
                          stamp + " " + zone),
              1U);
    ASSERT_TRUE(close().resolved());
}

// configure() is not called, so the fixture's own configuration applies, which leaves the device
// report off. The read counter shows that the machine is not even examined.
TEST_F(DeviceReport, WithTheDeviceFlagOffNothingIsReadOrSent) {
    open_session();
    ASSERT_TRUE(close().resolved());
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(reads_->load(), 0);
}

TEST_F(DeviceReport, EachRenewalSendsItsOwnReport) {
    // Shortens a telemetry second to 40 ms, so that the ttl of 1 in the first reply runs out
    // quickly. The second reply's ttl of 0 ends the renewals, which makes exactly two reports.
    nuvik::telemetry_timing::set_second(40ms);
    configure({json_reply(device_configuration(1)), json_reply(device_configuration(0))});
    open_session();
    // Replies that come after the close began are dropped without a line.
    ASSERT_TRUE(log_.wait_for_starting_with({"Device info telemetry data sent"}, 2, 5s));
    ASSERT_TRUE(close().resolved());
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 2U);
    std::vector<std::int64_t> stamps;
    for (const auto& report : sent) {
        const boost::json::value body = boost::json::parse(report.body);
        const std::int64_t stamp = body.at("timestamp").as_int64();
        EXPECT_EQ(report.target,
                  std::string(kReports) + kUserId + "/timestamp/" + std::to_string(stamp));
        stamps.push_back(stamp);
    }
    // Strictly ascending: the second report takes a new timestamp and does not reuse the first
    // one's.
    EXPECT_LT(stamps[0], stamps[1]);
    EXPECT_EQ(lines_equal("Device info telemetry data sent"), 2U);
}

TEST_F(DeviceReport, AReaderThreadThatCannotStartFailsTheConfigurationStep) {
    // Set before the session opens, because the reader's thread is started while the configuration
    // is applied.
    nuvik::device_reader::set_thread_start_failure_for_testing(
        std::make_error_code(std::errc::resource_unavailable_try_again));
    configure({json_reply(device_configuration())});
    open_session();
    ASSERT_TRUE(log_.wait_for_starting_with({kTelemetryNotConfigured}, 1, 5s));
    // The last part comes from the error code itself, as its wording depends on the platform.
    const std::string expected =
        std::string(kTelemetryNotConfigured) + "thread constructor failed: " +
        std::make_error_code(std::errc::resource_unavailable_try_again).message();
    EXPECT_EQ(lines_equal(expected), 1U);
    // The session still closes normally: a failed telemetry step does not fail the session.
    ASSERT_TRUE(close().resolved());
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(reads_->load(), 0);
}

TEST_F(DeviceReport, AFailedReportLogsItsError) {
    // Replaces the good reply set by the fixture's constructor.
    service_.add_prefix_route("PUT", kReports, local_service::reply{503, {}, "", {}});
    configure({json_reply(device_configuration())});
    open_session();
    ASSERT_TRUE(
        log_.wait_for("Error sending the device report: Unexpected http status code: 503", 5s));
    ASSERT_TRUE(close().resolved());
    // Counted after the close, when a retry would have had its chance to show.
    EXPECT_EQ(reports().size(), 1U) << "no retry";
    EXPECT_EQ(lines_equal("Device info telemetry data sent"), 0U);
}

TEST_F(DeviceReport, ATeardownWhileTheMachineIsReadDropsTheReport) {
    std::promise<void> release;
    // A shared future can be copied into the table's function and waited on more than once, which
    // a plain future does not allow.
    const std::shared_future<void> released = release.get_future().share();
    auto table = machine();
    // Replaces one value of the table and counts the read itself, since the original counting
    // function is overwritten.
    table["hw.model"] = [this, released] {
        ++*reads_;
        released.wait();
        return std::optional<platform::system_value>(std::string("held"));
    };
    platform::set_system_values_for_testing(std::move(table));
    configure({json_reply(device_configuration())});
    open_session();
    // The close must begin while the machine is being read; a count of at least one shows that the
    // reader has started.
    ASSERT_TRUE(wait_until([this] { return reads_->load() >= 1; }));

    // Marks where the log stood before the close, so that the loop below looks only at lines
    // written from then on.
    const std::size_t lines_before = log_.lines().size();
    auto closing = follow_public(sessions().close());
    // The close waits for the reading it cannot cut short.
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
    // Lets the reader finish. The reading is then complete, but the session is closing, so its
    // result must be neither sent nor logged.
    release.set_value();
    const outcome<void> closed = parla_test::await(closing, 10s);
    ASSERT_TRUE(closed.resolved()) << message_of(closed.error);

    EXPECT_TRUE(reports().empty());
    const auto lines = log_.lines();
    // Three beginnings are looked for: the report being sent, its failure and its success. A
    // dropped report leaves none of them.
    for (std::size_t i = lines_before; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text.rfind("Sending device info telemetry:", 0), std::string::npos);
        EXPECT_EQ(lines[i].text.rfind("Error sending the device report: ", 0), std::string::npos);
        EXPECT_EQ(lines[i].text.rfind("Device info telemetry data sent", 0), std::string::npos);
    }
}

}  // namespace
