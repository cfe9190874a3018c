// The REST socket against the local service: the filter, the queue behind eight requests in
// flight, and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/request_filter.hpp"
#include "internal/nuvik/components/io/rest_api_socket.hpp"
#include "internal/nuvik/components/io/socket_pool.hpp"
#include "internal/nuvik/components/io/url.hpp"
#include "local_service/server.hpp"
#include "support/log_capture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {
namespace {

using namespace std::chrono_literals;
using local_service::reply;
using method = nuvik::request::req_method;
using token = nuvik::request_filter::token;
using events = std::vector<std::string>;

// This is the full what() text. The exception's reason() holds only the part after "REST API
// returned error: ".
const std::string kBlocked = "REST API returned error: Request blocked by invalid token filter";

/// A local service, the SDK queue, a filter and the REST socket over a pool to the service; the
/// socket is made, used and destroyed on the queue's thread, as is `log`.
class RestApiSocketTest : public ::testing::Test {
protected:
    // Filters that tests add to filter_ later take effect on this socket, so filter_ is declared
    // before it and outlives it. The 400 ms of "/slow" keep a slot taken long enough for the other
    // steps of a test.
    RestApiSocketTest() : queue_(nuvik::task_queue::create("nuviksdk")) {
        service_.add_route("GET", "/slow", reply{200, {}, "slow", 400ms});
        run_on(*queue_, [this] {
            socket_ = std::make_unique<nuvik::rest_api_socket>(
                std::make_unique<nuvik::socket_pool>(*queue_, nuvik::url("https://localhost")),
                filter_);
        });
    }

    ~RestApiSocketTest() override {
        // A test that has called shutdown itself sets the flag, and then no second one is started
        // here.
        if (!shut_down_) {
            auto shut = start_on(*queue_, [this] { return socket_->shutdown(); });
            await(shut);
        }
        // Reset by hand while log still exists: log is declared after socket_, so by member order
        // it would be destroyed first, and a callback fired by the socket's end would write to a
        // dead vector.
        run_on(*queue_, [this] { socket_.reset(); });
        queue_.reset();
    }

    static nuvik::request call(const std::string& target, const std::string& authorization = {}) {
        nuvik::request r(target, method::GET);
        // An empty value means no header at all, not a header with an empty value.
        if (!authorization.empty()) {
            r.add_header("Authorization", authorization);
        }
        return r;
    }

    /// Sends `r` on the queue's thread and records its outcome in `log` as "<name>: <body>" or
    /// "<name>: <error text>".
    void send_logged(const std::string& name, nuvik::request r) {
        // Call this on the queue's thread, since both callbacks write to log without a lock. They
        // hold this, so the fixture has to outlive the requests.
        socket_->make_request(std::move(r))
            .then([this, name](nuvik::response&& answer) {
                // The status comes before the body, as in "ninth: 404 no route".
                log.push_back(name + ": " + std::to_string(answer.status) + " " + answer.body);
            })
            .on_error([this, name](std::exception_ptr&& e) {
                log.push_back(name + ": " + message_of(e));
            });
    }

    /// Fills the pool with eight slow requests ("slow 0" to "slow 7").
    void fill_the_pool() {
        // When this runs inside a task on the queue, no reply is handled before that task ends, so
        // all eight slots stay taken for the rest of it.
        for (int i = 0; i < 8; ++i) {
            send_logged("slow " + std::to_string(i), call("/slow"));
        }
    }

    events logged() {
        // Copies the log on the thread that writes it, so the test's thread never reads the vector
        // during a push_back.
        return run_on(*queue_, [this] { return log; });
    }

    bool wait_for_logged(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
        // Waits for at least count entries, so a test that needs an exact number has to check it
        // separately.
        return wait_until([&] { return logged().size() >= count; }, limit);
    }

    std::vector<std::string> targets_received() const {
        std::vector<std::string> targets;
        for (const auto& each : service_.requests()) {
            targets.push_back(each.target);
        }
        return targets;
    }

    log_capture log_lines_;
    local_service::server service_;
    std::unique_ptr<nuvik::task_queue> queue_;
    nuvik::request_filter filter_;
    std::unique_ptr<nuvik::rest_api_socket> socket_;
    events log;
    bool shut_down_ = false;
};

TEST_F(RestApiSocketTest, RepliesOfEveryStatusAreValues) {
    service_.add_route("GET", "/broken", reply{500, {}, "oops", {}});
    service_.add_route("GET", "/refused", reply{401, {}, R"({"error_code":89})", {}});
    // An HTTP error status is still a reply: both requests end in the then callback, and on_error
    // is left for requests that got no response.
    run_on(*queue_, [this] {
        send_logged("broken", call("/broken"));
        send_logged("refused", call("/refused"));
    });
    ASSERT_TRUE(wait_for_logged(2));
    auto outcomes = logged();
    // The two requests are in flight together and may end in either order.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (events{"broken: 500 oops", R"(refused: 401 {"error_code":89})"}));
}

TEST_F(RestApiSocketTest, ANinthRequestWaitsAndGoesOutBeforeTheFirstCallerIsTold) {
    // At 100 ms this ends well before the seven "/slow" requests at 400 ms, so its slot is the
    // first to come free.
    service_.add_route("GET", "/first", reply{200, {}, "first", 100ms});
    std::future<bool> ninth_sent_when_first_told;
    run_on(*queue_, [&] {
        // A promise cannot be copied, so the callback shares it through a pointer.
        auto told = std::make_shared<std::promise<bool>>();
        ninth_sent_when_first_told = told->get_future();
        socket_->make_request(call("/first")).then([this, told](nuvik::response&&) {
            // The log is read inside the callback, which fixes the order: the value is true only
            // if the ninth request had already gone out when the first caller was told.
            told->set_value(log_lines_.contains("Making HTTP request: https://localhost/ninth"));
        });
        for (int i = 1; i < 8; ++i) {
            send_logged("slow " + std::to_string(i), call("/slow"));
        }
        send_logged("ninth", call("/ninth"));
    });
    ASSERT_TRUE(service_.wait_for_requests(8, 3s));
    // Eight requests have arrived and "/first" still holds its slot, so the ninth must not have
    // been sent yet.
    EXPECT_FALSE(log_lines_.contains("Making HTTP request: https://localhost/ninth"));
    EXPECT_EQ(service_.connections().size(), 8U);

    ASSERT_EQ(ninth_sent_when_first_told.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(ninth_sent_when_first_told.get());
    // Seven slow requests and the ninth make eight; "/first" has its own callback and is not
    // logged.
    ASSERT_TRUE(wait_for_logged(8));
    // The ninth goes out at about 100 ms and is answered without delay, ahead of the slow ones at
    // 400 ms.
    EXPECT_EQ(logged().front(), "ninth: 404 no route");
    EXPECT_EQ(service_.connections().size(), 8U) << "the ninth used a freed socket";
}

TEST_F(RestApiSocketTest, AFilterAddedWhileRequestsWaitFailsTheBlockedOnesAndKeepsTheOrder) {
    // Everything happens in one task, so no slot can come free and send a waiting request before
    // the filter is added.
    run_on(*queue_, [&] {
        fill_the_pool();
        send_logged("keep 1", call("/keep1", "Bearer keep"));
        send_logged("refused", call("/refused", "Bearer refused"));
        send_logged("keep 2", call("/keep2", "Bearer keep"));
        filter_.add_filter(token(std::string("Bearer refused")), token(std::string()));
        // Failed inside add_filter, before anything else happened.
        EXPECT_EQ(log, events{"refused: " + kBlocked});
    });
    // Eight slow, two kept and one refused make eleven outcomes.
    ASSERT_TRUE(wait_for_logged(11));
    const auto received = targets_received();
    // The refused request never reaches the service, which leaves ten. Indexes 0 to 7 are the slow
    // ones, so the two kept requests follow at 8 and 9 in the order they were queued.
    ASSERT_EQ(received.size(), 10U);
    EXPECT_EQ(received[8], "/keep1");
    EXPECT_EQ(received[9], "/keep2");
}

TEST_F(RestApiSocketTest, TheFilterBlocksAtOnceWithTheTokenError) {
    std::exception_ptr error;
    run_on(*queue_, [&] {
        filter_.add_filter(token(std::string("Bearer refused")), token(std::string()));
        // The error is read as soon as run_on returns, so the failure has to arrive within this
        // statement and not in a later task.
        socket_->make_request(call("/v1/anything", "Bearer refused"))
            .on_error([&](std::exception_ptr&& e) { error = std::move(e); });
    });
    ASSERT_TRUE(holds<zarvo::parla::invalid_token_exception>(error));
    try {
        std::rethrow_exception(error);
    } catch (const zarvo::parla::invalid_token_exception& e) {
        // No HTTP response lies behind this exception, hence zero for both the status and the
        // error code.
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.error_code(), 0);
        EXPECT_EQ(e.reason(), "Request blocked by invalid token filter");
        EXPECT_EQ(e.description(), "Request blocked by invalid token filter");
        EXPECT_EQ(std::string(e.what()), kBlocked);
    }
    // The filter acts before a socket is asked for, so not even a connection was opened.
    EXPECT_EQ(service_.accepted_connections(), 0U);
}

TEST_F(RestApiSocketTest, ShutdownFailsTheQueuedRequestsAndLetsThoseInFlightFinish) {
    run_on(*queue_, [&] {
        fill_the_pool();
        for (const char* name : {"queued 1", "queued 2", "queued 3"}) {
            send_logged(name, call("/queued"));
        }
        // The queued requests are failed, in order, before shutdown returns; its own completion
        // waits for the eight in flight.
        socket_->shutdown().then([this] { log.push_back("shut down"); });
        EXPECT_EQ(log, (events{"queued 1: Operation canceled: socket closed",
                               "queued 2: Operation canceled: socket closed",
                               "queued 3: Operation canceled: socket closed"}));
        // The filter still comes first.
        filter_.add_filter(token(std::string("Bearer refused")), token(std::string()));
        send_logged("blocked", call("/late", "Bearer refused"));
        send_logged("late", call("/late"));
    });
    // Tells the destructor that the shutdown has been started here.
    shut_down_ = true;
    // Three queued, one blocked, one late, eight slow and "shut down" make fourteen entries.
    ASSERT_TRUE(wait_for_logged(14));
    const auto outcomes = logged();
    EXPECT_EQ(outcomes[3], "blocked: " + kBlocked);
    EXPECT_EQ(outcomes[4], "late: Operation canceled: socket closed");
    for (std::size_t i = 5; i < 13; ++i) {
        // The slow requests may end in any order, so the name is cut off: "slow 3: 200 slow"
        // becomes ": 200 slow".
        EXPECT_EQ(outcomes[i].substr(outcomes[i].find(':')), ": 200 slow");
    }
    EXPECT_EQ(outcomes.back(), "shut down");
    // Only the eight that were in flight at the shutdown reached the service.
    EXPECT_EQ(service_.requests().size(), 8U);
}

TEST_F(RestApiSocketTest, ARequestThatFailsInThePoolStillLetsTheNextQueuedOneGo) {
    run_on(*queue_, [&] {
        // Seven slow requests and the broken one take the eight slots, so "next" has to wait for
        // one of them.
        for (int i = 1; i < 8; ++i) {
            send_logged("slow " + std::to_string(i), call("/slow"));
        }
        // Refused by its socket before anything is written: the first to end.
        nuvik::request broken = call("/broken");
        // The CR LF in the value makes the socket refuse the request, so its slot comes free
        // without any traffic.
        broken.add_header("X-Token", "a\r\nX-Injected: 1");
        send_logged("broken", std::move(broken));
        send_logged("next", call("/next"));
    });
    ASSERT_TRUE(wait_for_logged(9));
    const auto outcomes = logged();
    EXPECT_EQ(outcomes[0], "broken: Refusing request: CR or LF in the value of header X-Token");
    EXPECT_EQ(outcomes[1], "next: 404 no route");
    // Seven slow requests and "next": the broken one was never written.
    EXPECT_EQ(targets_received().size(), 8U);
}

TEST_F(RestApiSocketTest, AQueueOfRequestsThatFailAtOnceDrainsAtOneStackDepth) {
    // Each waiting request is refused by its socket inside the send; the queue drains when the
    // first of the eight slow requests ends.
    constexpr int kRefused = 4000;
    // Filled by callbacks through a reference, so it must live until the last of them has run.
    // Waiting for "last", which is queued behind all the refused requests, makes sure of that.
    std::vector<std::uintptr_t> depths;
    run_on(*queue_, [&] {
        fill_the_pool();
        for (int i = 0; i < kRefused; ++i) {
            nuvik::request refused = call("/refused");
            refused.add_header("X-Token", "a\r\nX-Injected: 1");
            socket_->make_request(std::move(refused)).on_error([&](std::exception_ptr&&) {
                // The address of the callback's own frame stands for how deep the stack is when
                // the failure is reported.
                depths.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
            });
        }
        send_logged("last", call("/last"));
    });
    // Eight slow requests and "last" are logged; the 4000 refused ones only record their depth.
    ASSERT_TRUE(wait_for_logged(9, 10s));
    run_on(*queue_, [&] {
        // Every refused request must have been told, or the comparison below would cover only part
        // of the queue. The limit of 64 KiB over 4000 failures leaves about 16 bytes for each,
        // less than nested calls would use.
        ASSERT_EQ(depths.size(), static_cast<std::size_t>(kRefused));
        const auto [low, high] = std::minmax_element(depths.begin(), depths.end());
        // Nested, each failure would sit deeper than the one before it.
        EXPECT_LT(*high - *low, 64U * 1024U);
    });
    const auto outcomes = logged();
    // Counted, not looked up by index, because "last" may end before or after the remaining slow
    // requests.
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "last: 404 no route"), 1);
    EXPECT_EQ(targets_received().size(), 9U);
}

TEST_F(RestApiSocketTest, ARequestMadeWhileTheQueueDrainsGoesBehindTheWaitingOnes) {
    run_on(*queue_, [&] {
        fill_the_pool();
        nuvik::request refused = call("/refused");
        refused.add_header("X-Token", "a\r\nX-Injected: 1");
        // Told while the queue drains, with a slot free: the new request must not overtake.
        socket_->make_request(std::move(refused)).on_error([this](std::exception_ptr&&) {
            // Runs inside the failure callback, so this call re-enters the socket in the middle of
            // its drain, while "waiting" is still queued.
            send_logged("again", call("/again"));
        });
        send_logged("waiting", call("/waiting"));
    });
    ASSERT_TRUE(wait_for_logged(10));
    // The order is taken from the log lines written on sending. The two requests may use different
    // connections, so their arrival at the service would not prove it.
    std::vector<std::string> sent;
    for (const auto& line : log_lines_.lines()) {
        // rfind with position 0 matches only at the start of the line.
        if (line.text.rfind("Making HTTP request: https://localhost/", 0) == 0) {
            // Keeps the text from the last slash on, so a line that ends in "localhost/waiting"
            // gives "/waiting".
            sent.push_back(line.text.substr(line.text.rfind('/')));
        }
    }
    ASSERT_EQ(sent.size(), 10U);
    EXPECT_EQ(sent[8], "/waiting");
    EXPECT_EQ(sent[9], "/again");
}

}  // namespace
}  // namespace parla_test
