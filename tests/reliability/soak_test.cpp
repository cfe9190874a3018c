// The soak: many `sdk` cycles, many joins and leaves in one session, a burst of pushes and many
// REST calls queued at once, each followed by checks that nothing it used stays behind: the
// heap in use (when built with AddressSanitizer), threads, descriptors, the engine stand-in's
// objects, and the local service's open connections and WebSocket sessions. The number of
// cycles is a setting, PARLA_SOAK_CYCLES; the burst and the queue grow with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "internal/nuvik/components/telemetry_timing.hpp"
#include "local_service/conference_pushes.hpp"
#include "local_service/messages.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/session_events.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through this predefined macro.
#define PARLA_SOAK_HEAP_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature instead. The call sits in its own nested #if because a
// preprocessor without __has_feature could not parse it in a combined condition.
#define PARLA_SOAK_HEAP_CHECKED 1
#endif
#endif
#ifdef PARLA_SOAK_HEAP_CHECKED
// The sanitizer runtime's count of the bytes allocated and not yet freed; declared here, since
// not every toolchain installs the runtime's interface headers.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace std::chrono_literals;
using parla_test::message_of;
using parla_test::settle_public;
namespace zp = zarvo::parla;
namespace engine = zarvo::parla::internal::testing;

/// The cycles each soak runs: PARLA_SOAK_CYCLES, else a short run.
int soak_cycles() {
    // An unset or empty variable falls through to the defaults below. Text that is not a number
    // makes atoi give 0, and that or a negative value is raised to 1, so the soaks run at least
    // one measured cycle: "abc" and "-5" both give 1, "200" gives 200.
    if (const char* text = std::getenv("PARLA_SOAK_CYCLES"); text != nullptr && *text != '\0') {
        return std::max(1, std::atoi(text));
    }
#ifdef PARLA_SOAK_HEAP_CHECKED
    // The heap is measured only in this build, and small growth per cycle needs more cycles to
    // stand out from the slack.
    return 40;
#else
    return 3;
#endif
}

/// What the heap in use may differ by from its baseline: allocator caches, the logger's and
/// the runtime's lazily made state, timers' buffers.
constexpr std::size_t kHeapSlack = 1024 * 1024;
/// The REST pool's connections.
constexpr std::size_t kPoolConnections = 8;

// Counts by listing, so for /proc/self/fd the descriptor that the listing itself holds open is
// included. Each snapshot counts it the same way, so it cancels out when two are compared.
std::size_t entries_of(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

// A snapshot of what the whole process holds at one moment. Tests take one as the baseline after
// warming up and compare later ones with it; nothing in it is a difference by itself.
struct process_figures {
    std::optional<std::size_t> heap;  // none without AddressSanitizer
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    engine::live_counts alive;

    // The figures are read one after another, not atomically, so a snapshot taken while threads
    // are still ending can be mixed. Callers that compare therefore poll with fresh snapshots.
    static process_figures now() {
        process_figures made;
#ifdef PARLA_SOAK_HEAP_CHECKED
        made.heap = __sanitizer_get_current_allocated_bytes();
#endif
        made.threads = entries_of("/proc/self/task");
        made.descriptors = entries_of("/proc/self/fd");
        made.alive = engine::live_objects();
        return made;
    }

    /// Whether the heap in use is within the slack of `baseline`'s.
    bool heap_within(const process_figures& baseline) const {
        // Only growth counts: a heap below the baseline passes. If either snapshot has no heap
        // figure the check holds trivially, which is the case without AddressSanitizer.
        return !heap || !baseline.heap || *heap <= *baseline.heap + kHeapSlack;
    }

    /// Whether these figures are back at `baseline`: the same threads, descriptors and engine
    /// objects, the heap within the slack.
    bool back_at(const process_figures& baseline) const {
        // Apart from the heap, the figures must match exactly in both directions, so one thread
        // too few fails as surely as one too many.
        return heap_within(baseline) && threads == baseline.threads &&
               descriptors == baseline.descriptors && alive.cores == baseline.alive.cores &&
               alive.engines == baseline.alive.engines &&
               alive.state_dumps == baseline.alive.state_dumps &&
               alive.threads == baseline.alive.threads;
    }

    std::string text() const {
        return "heap " + (heap ? std::to_string(*heap) + " B" : std::string("unchecked")) + ", " +
               std::to_string(threads) + " threads, " + std::to_string(descriptors) +
               " descriptors, " + std::to_string(alive.engines) + " engines";
    }
};

/// Names pushed to a handler, in the order they arrived.
class arrivals {
public:
    // Handlers call this while the test's thread may be reading or waiting, hence the lock around
    // the list.
    void add(std::string name) {
        const std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(std::move(name));
        changed_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can walk it while further names arrive.
    std::vector<std::string> names() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    // Waits for a total, not for new arrivals: names are never removed, so a count already reached
    // returns true at once. To wait for one more, add to the size read beforehand. False means the
    // limit passed first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return names_.size() >= count; });
    }

private:
    // Mutable, as is the condition variable, so that the const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> names_;
};

class Soak : public ::testing::Test {
protected:
    using connection = std::unique_ptr<zp::event_handler_connection>;

    void SetUp() override {
        engine::reset();
        std::cout << "soak cycles: " << cycles_ << "\n";
    }

    // Runs even after a fatal assertion has ended the test body, so a shortened telemetry second
    // cannot leak into the next test.
    void TearDown() override {
        nuvik::telemetry_timing::restore_defaults();
        engine::reset();
    }

    static std::unique_ptr<zp::sdk> make_library() {
        return zp::sdk::create(parla_test::token_expiring_in(3600),
                               parla_test::ignoring_refreshes());
    }

    /// A handler of the pushed "participant joined" notifications, recording the participant.
    static connection on_participant_joined(zp::sdk& library,
                                            const std::shared_ptr<arrivals>& into) {
        // The handler keeps its own share of the arrivals, so a late push still has a valid place
        // to write even if the test's scope has gone.
        auto added = settle_public(library.session().add_event_handler(
            zp::event_handler<zp::subscription_events::participant_joined>(
                [into](const zp::subscription_events::participant_joined& event) {
                    into->add(event.participant.user_id);
                })));
        // Not an ASSERT, since those can only be used in functions returning void. A failed
        // registration is recorded and gives a null connection, which disconnect_all skips.
        EXPECT_TRUE(added.resolved()) << message_of(added.error);
        return added.resolved() ? std::move(*added.value) : nullptr;
    }

    static connection on_invitation(zp::sdk& library, const std::shared_ptr<arrivals>& into) {
        auto added = settle_public(library.conference().add_event_handler(
            zp::event_handler<zp::conference_invitation_received>(
                [into](const zp::conference_invitation_received& event) {
                    into->add(event.conference_id);
                })));
        EXPECT_TRUE(added.resolved()) << message_of(added.error);
        return added.resolved() ? std::move(*added.value) : nullptr;
    }

    // Called before the library is destroyed. Each disconnect is waited for, so the handlers are
    // detached before the connection objects are dropped.
    static void disconnect_all(std::vector<connection>& connections) {
        for (auto& each : connections) {
            if (each) {
                EXPECT_TRUE(settle_public(each->disconnect()).resolved());
            }
        }
        connections.clear();
    }

    // The assertion returns only from this helper, so callers check HasFatalFailure before going
    // on with a session that may not be open.
    static void open(zp::sdk& library) {
        const auto opened = settle_public(library.session().open({"Soak", "", "", {}}), 15s);
        ASSERT_TRUE(opened.resolved()) << message_of(opened.error);
    }

    // Failing to close is recorded without stopping, so the caller still goes on to disconnect and
    // destroy.
    static void close(zp::sdk& library) {
        const auto closed = settle_public(library.session().close(), 15s);
        EXPECT_TRUE(closed.resolved()) << message_of(closed.error);
    }

    static zp::services::conference::join_options audio_only() {
        zp::services::conference::join_options options;
        options.constraints.audio = true;
        return options;
    }

    // As with open, a fatal failure ends only this helper, not the caller.
    static void join(zp::sdk& library, const zp::conference_info& record) {
        const auto joined = settle_public(library.conference().join(record, audio_only()), 15s);
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
    }

    // Joins by id alone, without a creation beforehand; the other fields of the record keep their
    // defaults.
    static void join(zp::sdk& library, const std::string& id) {
        zp::conference_info record;
        record.id = id;
        join(library, record);
    }

    static void leave(zp::sdk& library) {
        const auto left = settle_public(library.conference().leave(), 15s);
        EXPECT_TRUE(left.resolved()) << message_of(left.error);
    }

    /// Pushes a "participant joined" for participant `id` of conference "soak".
    void push_participant(const std::string& id) {
        local_service::notified_participant participant;
        participant.id = id;
        script_.push("soak",
                     local_service::participant_joined_notification("soak", "soak", participant));
    }

    /// Drops what the service, its script and the engine stand-in recorded, which would
    /// otherwise count as growth; the stand-in keeps its live objects.
    void forget_records() {
        script_.forget_records();
        service_.forget_records();
        engine::reset();
    }

    // The service's list also holds connections that have closed, so its size alone would not show
    // what is still in use.
    std::size_t open_connections() const {
        const auto all = service_.connections();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [](const auto& each) { return each.open; }));
    }

    std::size_t open_websockets() const {
        const auto all = service_.websockets();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [](const auto& each) { return each.open; }));
    }

    /// The service holds no more than one client's pool and link: eight HTTPS connections
    /// besides the one that carries the WebSocket session.
    void expect_within_one_client() const {
        // The connections that carry an open WebSocket session, kept as a set so that they can be
        // left out of the pool count.
        std::set<std::uint64_t> links;
        for (const auto& each : service_.websockets()) {
            if (each.open) {
                links.insert(each.connection);
            }
        }
        // With nine open connections, one of them carrying the session, this comes to eight and
        // passes. A ninth connection without a session fails here, and a session on a second
        // connection fails the check on links.
        std::size_t pool = 0;
        for (const auto& each : service_.connections()) {
            pool += each.open && links.count(each.id) == 0 ? 1 : 0;
        }
        EXPECT_LE(pool, kPoolConnections);
        EXPECT_LE(links.size(), 1U);
    }

    /// Waits until the process and the service are back at `baseline`; reports what is not.
    void expect_back_at(const process_figures& baseline, int cycle) {
        // Polls instead of checking once, because sockets and threads may finish closing a little
        // after the library is gone.
        const bool back = parla_test::wait_until(
            [&] {
                return process_figures::now().back_at(baseline) && open_connections() == 0 &&
                       open_websockets() == 0;
            },
            20s);
        // The figures in the message are read again after the wait has ended, so they can differ
        // slightly from those that failed the last poll.
        EXPECT_TRUE(back) << "after cycle " << cycle << ": " << process_figures::now().text()
                          << " against " << baseline.text() << "; service: " << open_connections()
                          << " connections, " << open_websockets() << " WebSocket sessions";
    }

    const int cycles_ = soak_cycles();
    // Declared before the script, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the service outlives the script.
    local_service::server service_;
    local_service::conference_script script_{service_};
};

TEST_F(Soak, SdkCyclesLeaveNothingBehind) {
    // One whole life of a library, from creation to destruction. A fatal assertion inside returns
    // from the lambda alone, so the loops below check for failures after each call.
    const auto cycle = [this](int index) {
        auto library = make_library();
        const auto invitations = std::make_shared<arrivals>();
        const auto participants = std::make_shared<arrivals>();
        // Declared after the library, so on an early return the connections are destroyed before
        // it.
        std::vector<connection> connections;
        // Both handlers are in place before the session opens, so no push can arrive ahead of
        // them.
        connections.push_back(on_invitation(*library, invitations));
        connections.push_back(on_participant_joined(*library, participants));
        open(*library);
        // When opening failed, the steps that need a session are skipped but the clean-up below
        // still runs.
        if (!HasFatalFailure()) {
            zp::services::conference::conference_options options;
            options.alias = "soak";
            const auto made = settle_public(library->conference().create(options), 15s);
            ASSERT_TRUE(made.resolved()) << message_of(made.error);
            join(*library, *made.value);
            // The arrivals are new in each cycle, so absolute counts suffice here and for the
            // three participants below.
            EXPECT_TRUE(invitations->wait_for(1, 10s)) << "the push after the join";
            for (int i = 0; i < 3; ++i) {
                push_participant("p-" + std::to_string(index) + "-" + std::to_string(i));
            }
            EXPECT_TRUE(participants->wait_for(3, 10s));
            const auto sent =
                settle_public(library->conference().send("soak " + std::to_string(index)));
            EXPECT_TRUE(sent.resolved()) << message_of(sent.error);
            const auto levels = settle_public(library->conference().get_all_audio_levels());
            EXPECT_TRUE(levels.resolved()) << message_of(levels.error);
            // Checked while the session is still open, when the pool and the WebSocket link are
            // both in use.
            expect_within_one_client();
            leave(*library);
            close(*library);
        }
        // The order matters: handlers are detached while the library exists, then it is destroyed
        // within a time limit, and the records are dropped last so that those of the shutdown go
        // too.
        disconnect_all(connections);
        parla_test::destroy_within(std::move(library), 15s);
        forget_records();
    };

    for (int warm_up = 0; warm_up < 2; ++warm_up) {
        // Warm-up cycles get the indexes -1 and -2, which keeps their participant ids apart from
        // those of the measured cycles, counted from 0. They let lazily made state appear before
        // the baseline is taken.
        cycle(-1 - warm_up);
        ASSERT_FALSE(HasFailure());
    }
    // Connections left from the warm-up must be closed first, or what they hold would be counted
    // into the baseline.
    ASSERT_TRUE(parla_test::wait_until([this] { return open_connections() == 0; }, 20s));
    // Taken once and never moved, so growth adds up over the run: with 40 cycles, a leak of about
    // 26 KB per cycle already exceeds the 1 MiB slack.
    const process_figures baseline = process_figures::now();
    for (int index = 0; index < cycles_; ++index) {
        cycle(index);
        expect_back_at(baseline, index);
        // Stops at the first bad cycle, since later ones would be measured against the same
        // baseline and fail again after a full wait.
        if (HasFailure()) {
            break;
        }
    }
    std::cout << "sdk cycles: " << cycles_ << "; start: " << baseline.text()
              << "; end: " << process_figures::now().text() << "\n";
}

TEST_F(Soak, JoinsAndLeavesInOneSessionKeepTheHeapFlat) {
    // Also lets the wait for statistics in each join end quickly. TearDown restores the default.
    nuvik::telemetry_timing::set_second(50ms);  // statistics batches while joined
    auto library = make_library();
    const auto invitations = std::make_shared<arrivals>();
    std::vector<connection> connections;
    connections.push_back(on_invitation(*library, invitations));
    open(*library);
    ASSERT_FALSE(HasFatalFailure());
    // The same conferences again and again, one made by a creation and two by their joins.
    zp::services::conference::conference_options options;
    options.alias = "soak-created";
    const auto made = settle_public(library->conference().create(options), 15s);
    ASSERT_TRUE(made.resolved()) << message_of(made.error);
    const auto join_and_leave = [&](int index) {
        // The list lasts for the whole session, so the wait is relative: with 4 invitations seen
        // so far it waits for a fifth. Reading the size before the join means a push that arrives
        // early still counts.
        const std::size_t invited = invitations->names().size();
        switch (index % 3) {
            case 0:
                join(*library, *made.value);
                break;
            case 1:
                join(*library, "soak-a");
                break;
            default:
                join(*library, "soak-b");
                break;
        }
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(invitations->wait_for(invited + 1, 10s)) << "the push after the join";
        // A count of 1 means a call from this join, because forget_records at the end of the
        // previous round cleared the script's record.
        ASSERT_TRUE(script_.wait_for(local_service::scripted_call::webrtc_statistics, 1, 10s));
        expect_within_one_client();
        leave(*library);
        forget_records();
    };

    // Three rounds, so that each of the three conferences has been joined once before the
    // baseline.
    for (int warm_up = 0; warm_up < 3; ++warm_up) {
        join_and_leave(warm_up);
        ASSERT_FALSE(HasFailure());
    }
    // Taken with the session still open, so threads and descriptors of a live client are part of
    // it. The loop compares the heap alone.
    const process_figures baseline = process_figures::now();
    // A multiple of three, so each conference is joined equally often: 3 cycles make 9 joins, 3
    // for each.
    const int joins = cycles_ * 3;
    for (int index = 0; index < joins; ++index) {
        join_and_leave(index);
        // Without AddressSanitizer this is true at the first poll, and the loop then checks only
        // that the joins and leaves themselves work.
        const bool flat = parla_test::wait_until(
            [&] { return process_figures::now().heap_within(baseline); }, 20s);
        EXPECT_TRUE(flat) << "after join " << index << ": " << process_figures::now().text()
                          << " against " << baseline.text();
        if (HasFailure()) {
            break;
        }
    }
    std::cout << "joins in one session: " << joins << "; start: " << baseline.text()
              << "; end: " << process_figures::now().text() << "\n";
    close(*library);
    disconnect_all(connections);
    parla_test::destroy_within(std::move(library), 15s);
}

TEST_F(Soak, ABurstOfPushesReachesTheHandlerInOrder) {
    auto library = make_library();
    const auto participants = std::make_shared<arrivals>();
    std::vector<connection> connections;
    connections.push_back(on_participant_joined(*library, participants));
    open(*library);
    ASSERT_FALSE(HasFatalFailure());
    // At least 3000 pushes, and more only above 30 cycles: 3 cycles give 3000, 40 give 4000.
    const std::size_t burst = std::max(3000, cycles_ * 100);
    for (std::size_t i = 0; i < burst; ++i) {
        // No conference is joined in this test; an open session is enough for these notifications
        // to reach the handler.
        push_participant("p-" + std::to_string(i));
    }
    EXPECT_TRUE(participants->wait_for(burst, 120s));
    const auto names = participants->names();
    // The wait is satisfied by the burst or more, so this exact check catches duplicates that have
    // arrived by now. It is fatal because the loop below indexes the list.
    ASSERT_EQ(names.size(), burst);
    for (std::size_t i = 0; i < burst; ++i) {
        ASSERT_EQ(names[i], "p-" + std::to_string(i)) << "in the order pushed";
    }
    close(*library);
    disconnect_all(connections);
    parla_test::destroy_within(std::move(library), 15s);
}

TEST_F(Soak, ABurstOfParticipantUpdatesReachesTheHandlerInOrder) {
    auto library = make_library();
    const auto updated = std::make_shared<arrivals>();
    std::vector<connection> connections;
    auto added = settle_public(library->conference().add_event_handler(
        zp::event_handler<zp::participant_updated>([updated](const zp::participant_updated& e) {
            // The scripted participant's own update after the join is not part of the burst.
            if (e.participant.user_id.rfind("p-", 0) == 0) {
                // The prefix test above lets through only ids that begin with "p-", the form given
                // to each participant of the burst, so the count and the positions checked below
                // are the burst's own.
                updated->add(e.participant.user_id);
            }
        })));
    // Fatal, because the next step takes the connection out of the result.
    ASSERT_TRUE(added.resolved()) << message_of(added.error);
    connections.push_back(std::move(*added.value));
    open(*library);
    ASSERT_FALSE(HasFatalFailure());
    // Unlike the session's notifications in the previous test, these updates are for a conference
    // the client has joined, so the id must match the one pushed to below.
    join(*library, "burst");
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t burst = std::max(3000, cycles_ * 100);
    for (std::size_t i = 0; i < burst; ++i) {
        local_service::service_participant participant;
        participant.id = "p-" + std::to_string(i);
        participant.name = "Participant " + std::to_string(i);
        script_.push("burst", local_service::participant_updated("burst", participant));
    }
    EXPECT_TRUE(updated->wait_for(burst, 120s));
    const auto names = updated->names();
    ASSERT_EQ(names.size(), burst);
    for (std::size_t i = 0; i < burst; ++i) {
        ASSERT_EQ(names[i], "p-" + std::to_string(i)) << "in the order pushed";
    }
    leave(*library);
    close(*library);
    disconnect_all(connections);
    parla_test::destroy_within(std::move(library), 15s);
}

TEST_F(Soak, RestCallsQueuedBehindThePoolEachCompleteAndArriveOnce) {
    auto library = make_library();
    open(*library);
    ASSERT_FALSE(HasFatalFailure());
    // At least 200 calls, far more than the pool's eight connections, so most have to queue: 3
    // cycles give 200, 40 give 400.
    const std::size_t calls = std::max<std::size_t>(200, static_cast<std::size_t>(cycles_) * 10);
    const auto alias = [](std::size_t i) { return "queued-" + std::to_string(i); };
    std::vector<zp::service_result<void>> results;
    results.reserve(calls);
    for (std::size_t i = 0; i < calls; ++i) {
        // The result is kept, not waited for; settling it here would send the calls one by one and
        // nothing would queue.
        results.push_back(library->session().subscribe({zp::notification_subscription{alias(i)}}));
    }
    std::size_t failed = 0;
    for (auto& each : results) {
        const auto done = settle_public(std::move(each), 60s);
        // A settled call has either resolved or an error. Having neither after 60 s means it was
        // lost in the queue, which is reported apart from a call that failed.
        ASSERT_TRUE(done.resolved() || done.error) << "still pending";
        failed += done.resolved() ? 0 : 1;
    }
    EXPECT_EQ(failed, 0U);
    expect_within_one_client();

    // Counts by position how often the service saw each alias, which the client's results alone
    // cannot show.
    std::vector<int> received(calls, 0);
    for (const auto& each : script_.calls()) {
        if (each.call != local_service::scripted_call::subscribe) {
            continue;
        }
        for (std::size_t i = 0; i < calls; ++i) {
            // The quotes make the match exact: without them "queued-1" would also be found in the
            // body for "queued-10".
            if (each.request.body.find("\"" + alias(i) + "\"") != std::string::npos) {
                ++received[i];
            }
        }
    }
    for (std::size_t i = 0; i < calls; ++i) {
        // A 0 means the call never reached the service, a 2 that it was sent twice, even if the
        // client saw it complete.
        EXPECT_EQ(received[i], 1) << alias(i);
    }
    close(*library);
    parla_test::destroy_within(std::move(library), 15s);
}

}  // namespace
