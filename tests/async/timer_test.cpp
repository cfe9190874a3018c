/*
 * Checks timers against two kinds of queue. The first group runs them on a real worker thread: a
 * test arms its timers through `run_on`, their actions record run times under a lock, and the test
 * thread polls with `wait_until` before it compares times. The second group hands a bare heap a
 * backend that only records wake-up requests, so a test decides when a pass happens by calling
 * `ProcessTimers` and can compare due times exactly. On the real queue, timers are armed, changed
 * and dropped on the worker, and state without a lock is read there too.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/async/task.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/async/timer.hpp"
#include "internal/async/timer_queue.hpp"
#include "support/queue_helpers.hpp"

namespace {

using namespace std::chrono_literals;
using comm::TimePoint;
using comm::Timer;
using parla_test::run_on;
using parla_test::wait_until;

std::chrono::nanoseconds since(TimePoint start, TimePoint end) {
    return std::chrono::nanoseconds(end.Nanoseconds() - start.Nanoseconds());
}

/// Timers on a real queue: each test builds, changes and drops its timers on the worker.
class TimerOnQueue : public ::testing::Test {
protected:
    // Members die in reverse order, so `runs_` and `mutex_` go before `timer_`. Resetting the
    // timer here, on the worker, ensures that no action is still writing to them when they go.
    ~TimerOnQueue() override {
        run_on(*queue_, [this] { timer_.Reset(); });
    }

    /// Records the time of every run of the timer, on the worker.
    comm::Task<void()> recorder() {
        // The closure holds the fixture's address, so a timer using it must be dropped before the
        // fixture is.
        return [this] { record(); };
    }
    void record() {
        // The worker writes here while the test thread polls `runs()`, hence the lock. It is
        // released on return, which lets an action call `record()` and then `run_count()` although
        // the mutex is not recursive.
        const std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back(TimePoint::Now());
    }
    // Hands out a copy, so the caller can index it without the lock while the worker goes on
    // recording.
    std::vector<TimePoint> runs() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }
    std::size_t run_count() { return runs().size(); }
    void clear_runs() {
        const std::lock_guard<std::mutex> lock(mutex_);
        runs_.clear();
    }

    // Declared before `timer_`, so that the queue is destroyed after the timer that refers to it.
    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("timer_test");
    Timer timer_;

private:
    std::mutex mutex_;
    std::vector<TimePoint> runs_;
};

// The second `Reschedule` replaces the first time instead of adding a run. Moving 80 ms to 20 ms
// must run early and leave nothing behind at 80 ms; moving 20 ms to 80 ms must not run at 20 ms.
TEST_F(TimerOnQueue, RescheduledEarlierOrLaterTheActionRunsOnceAtTheNewTime) {
    const struct {
        std::chrono::milliseconds first;
        std::chrono::milliseconds moved_to;
    } cases[] = {{80ms, 20ms}, {20ms, 80ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.first.count() << " ms moved to " << c.moved_to.count() << " ms");
        const TimePoint moved = run_on(*queue_, [&] {
            timer_ = Timer(*queue_, recorder());
            EXPECT_TRUE(timer_.Reschedule(c.first));
            EXPECT_TRUE(timer_.Reschedule(c.moved_to));
            return TimePoint::Now();
        });
        ASSERT_TRUE(wait_until([&] { return run_count() == 1; }));
        // Both cases wait 80 + 20 = 100 ms after the first run, long enough for a leftover entry
        // at either time to show itself.
        std::this_thread::sleep_for(std::max(c.first, c.moved_to) + 20ms);  // a second run?
        const std::vector<TimePoint> runs = this->runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_GE(since(moved, runs[0]), c.moved_to);
        // Only the move to an earlier time has an upper bound: the run must come before the old 80
        // ms. A later run has none, because a busy machine may delay it by any amount.
        if (c.moved_to < c.first) {
            EXPECT_LT(since(moved, runs[0]), c.first) << "ran at the earlier time";
        }
        EXPECT_FALSE(run_on(*queue_, [&] { return timer_.IsArmed(); }));
        run_on(*queue_, [&] { timer_.Reset(); });
        clear_runs();
    }
}

// Run k may not come before `first` + k * 10 ms, so run 3 is due no earlier than 30 ms after the
// first due time. Only lower bounds are checked, since the worker may be late but must not be
// early.
TEST_F(TimerOnQueue, APeriodicTimerKeepsItsGridWhenItsActionTakesTime) {
    constexpr auto kPeriod = 10ms;
    constexpr auto kActionTime = 6ms;
    constexpr std::size_t kRuns = 10;
    const TimePoint first = run_on(*queue_, [&] {
        const TimePoint first_due = TimePoint::Now() + kPeriod;
        timer_ = Timer(
            *queue_, first_due,
            [this, kActionTime] {
                record();
                std::this_thread::sleep_for(kActionTime);
                // The count includes the run in progress, as `record()` came first. The tenth run
                // therefore cancels the timer from inside its own action, and a periodic timer
                // must respect that instead of queuing itself again.
                if (run_count() == kRuns) {
                    timer_.Cancel();
                }
            },
            kPeriod);
        return first_due;
    });
    ASSERT_TRUE(wait_until([&] { return run_count() == kRuns; }));
    // Three periods, 30 ms, leave time for an eleventh run if the cancel was ignored.
    std::this_thread::sleep_for(3 * kPeriod);
    const std::vector<TimePoint> runs = this->runs();
    ASSERT_EQ(runs.size(), kRuns) << "cancelled by its action, the timer is not queued again";
    for (std::size_t k = 0; k < kRuns; ++k) {
        EXPECT_GE(since(first, runs[k]), k * kPeriod) << "run " << k << " came early";
    }
    // That the runs do not drift by the action's time is checked on the heap alone
    // (TimerHeap.APeriodicTimerIsQueuedOnePeriodAfterItsDueTimeNotAfterItsRun), where no
    // clock decides.
}

// The thrower shares its due times with the second timer (1, 3, 5 ms and so on after the start)
// and meets the third at 5 and 11 ms, so timers due together with the throwing one are covered as
// well as those due alone.
TEST_F(TimerOnQueue, AnActionThatAlwaysThrowsStopsNoOtherTimerOfItsQueue) {
    // The worker logs what escapes the action; the keep-alives and collectors beside it go on.
    std::array<std::atomic<int>, 3> runs{};
    // Declared after `runs`, whose elements the actions refer to. They are also reset on the
    // worker at the end, before either array goes out of scope.
    std::array<Timer, 3> timers;
    run_on(*queue_, [&] {
        const TimePoint start = TimePoint::Now();
        timers[0] = Timer(
            *queue_, start + 1ms,
            [&] {
                ++runs[0];
                throw std::runtime_error("action failed");
            },
            2ms);
        timers[1] = Timer(
            *queue_, start + 1ms, [&] { ++runs[1]; }, 2ms);
        timers[2] = Timer(
            *queue_, start + 2ms, [&] { ++runs[2]; }, 3ms);
    });
    // This is an EXPECT and not an ASSERT, so that a timeout still reaches the reset below.
    // Leaving early would let the actions count into a dead array.
    EXPECT_TRUE(wait_until([&] { return runs[0] >= 10 && runs[1] >= 10 && runs[2] >= 10; }, 10s))
        << runs[0] << " " << runs[1] << " " << runs[2];
    run_on(*queue_, [&] {
        for (Timer& timer : timers) {
            timer.Reset();
        }
    });
}

// `Cancel` answers false on a timer that was never scheduled and true on an armed one. The action
// survives it: the later `Reschedule(5ms)` supplies no new action, yet a run is recorded.
TEST_F(TimerOnQueue, CancelReturnsWhetherTheTimerWasArmedAndKeepsTheAction) {
    run_on(*queue_, [&] {
        timer_ = Timer(*queue_, recorder());
        EXPECT_FALSE(timer_.Cancel());
        EXPECT_TRUE(timer_.Reschedule(10ms));
        EXPECT_TRUE(timer_.Cancel());
        EXPECT_FALSE(timer_.IsArmed());
    });
    // Waits well past the cancelled 10 ms, so a count of zero means the run was really called off
    // and not just pending.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(run_count(), 0u);
    EXPECT_TRUE(run_on(*queue_, [&] { return timer_.Reschedule(5ms); }));
    EXPECT_TRUE(wait_until([&] { return run_count() == 1; }));
}

TEST_F(TimerOnQueue, RescheduleWithNoDelayRunsAtTheNextTurnNotInsideTheCall) {
    const std::size_t inside = run_on(*queue_, [&] {
        timer_ = Timer(*queue_, recorder());
        EXPECT_TRUE(timer_.Reschedule(0ms));
        // The timer is already due during this sleep. A count still at zero afterwards shows that
        // the action runs neither inside `Reschedule` nor on some other thread, but waits until
        // the worker is free.
        std::this_thread::sleep_for(2ms);
        return run_count();
    });
    EXPECT_EQ(inside, 0u);
    EXPECT_TRUE(wait_until([&] { return run_count() == 1; }));
}

// The action shares the worker with the task that armed it. Although due after 5 ms, it cannot
// start until the 30 ms sleep ends, so its recorded time lies at least 30 ms after `armed`.
TEST_F(TimerOnQueue, ALongTaskDelaysTheTimersOfItsQueue) {
    const TimePoint armed = run_on(*queue_, [&] {
        timer_ = Timer(*queue_, recorder());
        timer_.Reschedule(5ms);
        const TimePoint now = TimePoint::Now();
        std::this_thread::sleep_for(30ms);
        return now;
    });
    ASSERT_TRUE(wait_until([&] { return run_count() == 1; }));
    EXPECT_GE(since(armed, runs()[0]), 30ms);
}

TEST_F(TimerOnQueue, AOneShotActionThatReschedulesItselfLaterRunsAgain) {
    run_on(*queue_, [&] {
        timer_ = Timer(*queue_, [this] {
            record();
            // Only the first run arms the timer again; without this guard the action would repeat
            // for ever and the count could pass 2 before the test looks.
            if (run_count() == 1) {
                EXPECT_TRUE(timer_.Reschedule(10ms));
            }
        });
        timer_.Reschedule(5ms);
    });
    ASSERT_TRUE(wait_until([&] { return run_count() == 2; }));
    const std::vector<TimePoint> runs = this->runs();
    // The first time is recorded before the action calls `Reschedule`, so the gap between the runs
    // covers the whole 10 ms delay.
    EXPECT_GE(since(runs[0], runs[1]), 10ms);
}

// A new time set from inside a periodic action is taken as the due time of the current run, and
// the period is then added to it. With a move of 30 ms and a period of 20 ms, the second run comes
// at least 50 ms after the first, not 30 ms.
TEST_F(TimerOnQueue, APeriodicActionThatReschedulesItselfLaterNextRunsOnePeriodAfterThatTime) {
    constexpr auto kPeriod = 20ms;
    constexpr auto kMovedBy = 30ms;
    run_on(*queue_, [&] {
        timer_ = Timer(
            *queue_, TimePoint::Now() + 5ms,
            [this] {
                record();
                if (run_count() == 1) {
                    EXPECT_TRUE(timer_.Reschedule(kMovedBy));
                } else {
                    timer_.Cancel();
                }
            },
            kPeriod);
    });
    ASSERT_TRUE(wait_until([&] { return run_count() == 2; }));
    // Two periods of quiet show that the cancel in the second run held.
    std::this_thread::sleep_for(2 * kPeriod);
    const std::vector<TimePoint> runs = this->runs();
    ASSERT_EQ(runs.size(), 2u) << "cancelled by its second run";
    EXPECT_GE(since(runs[0], runs[1]), kMovedBy + kPeriod);
}

/// Keeps the address of every live copy, so that a closure can ask whether it still exists: an
/// optimised build may keep reading the old bytes of a destroyed string.
class lifetime_witness {
public:
    // The set has no lock, so witnesses may be made, moved and destroyed on only one thread at a
    // time. The tests keep to this because the test thread waits in `run_on` while the worker
    // builds or resets a timer.
    explicit lifetime_witness(std::set<const void*>* live) : live_(live) { live_->insert(this); }
    // A move registers the new address and leaves the old one in the set until the source is
    // destroyed too. Each live object thus has one entry, moved from or not.
    lifetime_witness(lifetime_witness&& other) noexcept : live_(other.live_) {
        live_->insert(this);
    }
    lifetime_witness& operator=(lifetime_witness&&) = delete;
    ~lifetime_witness() { live_->erase(this); }

    bool alive() const { return live_->count(this) == 1; }

private:
    std::set<const void*>* live_;
};

// The action cancels and re-arms its own timer, then goes on using what it captured. The
// re-arming must not move the running closure away, and the running action counts as present.
class SelfReschedulingTimer : public TimerOnQueue {
protected:
    /// The action's body; `alive` tells whether the closure running it still exists.
    template <class Alive>
    void act(const std::string& text, Alive&& alive) {
        // The first run adds the text twice, before and after the re-arming, and the second run
        // adds it once. That makes the three entries `run` waits for.
        texts_.push_back(text);
        // Empty only in the first run, so the second one does not re-arm and the sequence ends.
        if (rescheduled_.empty()) {
            timer_.Cancel();
            rescheduled_.push_back(timer_.Reschedule(1ms));
            // Asked after `Reschedule`, the moment at which a timer that moved or dropped its
            // action would have destroyed the running closure.
            alive_after_.push_back(alive());
            texts_.push_back(text);
        }
    }

    // Arms the action, waits for both runs and checks what `act` gathered. The size is polled
    // through `run_on` because `texts_` has no lock, and the timer is reset before the vectors are
    // read from the test thread.
    template <class Action>
    void run(Action&& action) {
        run_on(*queue_, [&] {
            timer_ = Timer(*queue_, std::forward<Action>(action));
            timer_.Reschedule(1ms);
        });
        EXPECT_TRUE(
            wait_until([&] { return run_on(*queue_, [&] { return texts_.size(); }) == 3; }));
        run_on(*queue_, [&] { timer_.Reset(); });
        EXPECT_EQ(texts_, std::vector<std::string>(3, text_));
        EXPECT_EQ(rescheduled_, std::vector<bool>{true}) << "and the action ran again";
        EXPECT_EQ(alive_after_, std::vector<bool>{true});
    }

    // Sixty-four characters are too many for the short-string buffers of the common standard
    // libraries, so the text lives on the heap and a destroyed capture would not go on holding it
    // by chance.
    std::string text_ = std::string(64, 'x');
    std::set<const void*> live_;
    // Worker only.
    std::vector<std::string> texts_;
    std::vector<bool> rescheduled_;
    std::vector<bool> alive_after_;
};

TEST_F(SelfReschedulingTimer, AnInlineActionKeepsItsCaptures) {
    auto action = [this, text = text_, witness = lifetime_witness(&live_)] {
        act(text, [&] { return witness.alive(); });
    };
    // Pins the storage path. Should the closure outgrow the inline space, the build stops here
    // instead of testing the heap path twice.
    static_assert(comm::TaskBase::kIsInternal<decltype(action)>, "stored in the Task itself");
    run(std::move(action));
}

TEST_F(SelfReschedulingTimer, AHeapActionKeepsItsCaptures) {
    // The same captures plus 32 bytes of padding, which make the closure too big for inline
    // storage. With 64-bit libstdc++ it grows from 48 to 80 bytes.
    auto action = [this, text = text_, witness = lifetime_witness(&live_),
                   padding = std::array<char, 32>{}] {
        (void)padding;
        act(text, [&] { return witness.alive(); });
    };
    static_assert(!comm::TaskBase::kFitsInline<decltype(action)>, "stored on the heap");
    run(std::move(action));
}

TEST_F(SelfReschedulingTimer, AnActionThatResetsOrDestroysItsOwnTimerRunsToItsEndAndNeverAgain) {
    // Once the call returns, the action goes with its timer; until then its captures stay.
    const struct {
        const char* name;
        bool destroy;
        std::chrono::microseconds period;
    } cases[] = {{"reset, one-shot", false, 0us},
                 {"reset, periodic", false, 1000us},
                 {"destroyed, one-shot", true, 0us},
                 {"destroyed, periodic", true, 1000us}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The action needs a handle to its timer before that timer exists, so it captures this
        // shared holder. The timer then owns an action that owns the holder of the timer, a cycle
        // that ends when the action drops itself.
        auto owned = std::make_shared<std::unique_ptr<Timer>>();
        std::vector<bool> alive_after;  // worker only
        run_on(*queue_, [&] {
            // The local closure is only the moved-from source; its witness leaves the set when
            // this task ends, so just the timer's copy remains for the checks below.
            auto action = [&, c, owned, witness = lifetime_witness(&live_)] {
                record();
                if (c.destroy) {
                    owned->reset();
                } else {
                    (*owned)->Reset();
                }
                // The timer has already been reset or deleted at this point, yet the call is still
                // using the closure, so the witness must still be registered.
                alive_after.push_back(witness.alive());
            };
            *owned = std::make_unique<Timer>(*queue_, std::move(action), c.period);
            (*owned)->Reschedule(1ms);
        });
        ASSERT_TRUE(wait_until([&] { return run_count() == 1; }));
        // Twenty periods of the 1000 us timers, so a periodic action that survived its own reset
        // would be counted again.
        std::this_thread::sleep_for(20ms);  // a second run of the periodic ones?
        EXPECT_EQ(run_count(), 1u);
        run_on(*queue_, [&] {
            EXPECT_EQ(alive_after, std::vector<bool>{true});
            EXPECT_TRUE(live_.empty()) << "the action is destroyed after its call";
            owned->reset();
        });
        clear_runs();
    }
}

TEST_F(TimerOnQueue, DestroyingAnArmedTimerDestroysItsActionAtOnce) {
    auto token = std::make_shared<int>(0);
    run_on(*queue_, [&] {
        Timer armed(*queue_, TimePoint::Now() + 20ms, [this, token] { record(); });
        // One reference is held by the test and one by the closure in the timer. The timer dies
        // when this task ends, and the count is back at 1 without waiting for the due time.
        EXPECT_EQ(token.use_count(), 2);
    });
    EXPECT_EQ(token.use_count(), 1);
    // Passes the 20 ms due time to show that the queue does not run an entry whose timer is gone.
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(run_count(), 0u);
}

// Three ways to end up without an action: never given one, reset, and moved from. Each refuses to
// be armed and reports itself unarmed, while the target of the move keeps the armed item and its
// exact due time.
TEST_F(TimerOnQueue, SpentTimersCannotBeArmed) {
    run_on(*queue_, [&] {
        Timer default_constructed;
        Timer reset(*queue_, recorder());
        reset.Reset();
        // One second is far beyond the length of this task, so neither the source nor the target
        // can come due before both are destroyed at its end.
        const TimePoint due = TimePoint::Now() + 1s;
        Timer source(*queue_, due, recorder());
        Timer target(std::move(source));
        Timer* const spent[] = {&default_constructed, &reset, &source};
        for (Timer* timer : spent) {
            EXPECT_FALSE(timer->Reschedule(1ms));
            EXPECT_FALSE(timer->Cancel());
            EXPECT_FALSE(timer->IsArmed());
        }
        EXPECT_TRUE(target.IsArmed());
        EXPECT_FALSE(reset.AcquireLock().Due().IsSet());
        EXPECT_EQ(target.AcquireLock().Due(), due) << "the item moved with the timer";
    });
}

/// A backend that records the wake-ups asked for; the test calls `ProcessTimers` itself.
class RecordingBackend : public comm::TimerQueueImpl {
public:
    bool ScheduleTimer(TimePoint when) override {
        // The request is recorded even when `accept` makes the call fail, so a test sees what was
        // asked for and not what was granted.
        requests.push_back(when);
        return accept;
    }
    // Lets a test present a wake-up as false, in which case a pass must leave due timers alone.
    bool HasExpired() override { return expired; }

    std::vector<TimePoint> requests;
    bool accept = true;
    bool expired = true;
};

class TimerHeap : public ::testing::Test {
protected:
    // The counter is captured by reference, so a test must declare it before the timer that uses
    // it.
    comm::Task<void()> counting(int& runs) {
        return [&runs] { ++runs; };
    }

    RecordingBackend backend_;
    // Built from `backend_`, which must therefore be declared above it.
    comm::TimerQueue heap_{backend_};
};

// The timer at 100 ms finds an empty heap and asks for a wake-up. The one at 200 ms is covered by
// that wake-up and asks for nothing; the one at 50 ms becomes the earliest and asks again.
TEST_F(TimerHeap, AWakeUpIsRequestedOnlyWhenTheEarliestDueTimeMovesEarlier) {
    const TimePoint now = TimePoint::Now();
    int runs = 0;
    Timer a(heap_, now + 100ms, counting(runs));
    Timer b(heap_, now + 200ms, counting(runs));
    Timer c(heap_, now + 50ms, counting(runs));
    EXPECT_EQ(backend_.requests, (std::vector<TimePoint>{now + 100ms, now + 50ms}));
}

// `late` is armed with no delay by an action of the running pass. Leaving it for the next pass
// keeps a pass finite even if actions keep adding due work.
TEST_F(TimerHeap, DueEntriesRunInOnePassAndEntriesAddedMeanwhileWaitForTheNext) {
    const TimePoint past = TimePoint::Now() + (-5ms);
    int same_time_runs = 0;
    Timer first(heap_, past, counting(same_time_runs));
    Timer second(heap_, past, counting(same_time_runs));
    int late_runs = 0;
    Timer late(heap_, counting(late_runs));
    Timer adder(heap_, past, [&] { late.Reschedule(0ms); });

    // Drops the requests made while the timers were set up, so the single one counted below
    // belongs to the pass: the wake-up for `late`.
    backend_.requests.clear();
    heap_.ProcessTimers();
    EXPECT_EQ(same_time_runs, 2);
    EXPECT_EQ(late_runs, 0) << "added while the pass ran";
    EXPECT_EQ(backend_.requests.size(), 1u);

    std::this_thread::sleep_for(1ms);
    heap_.ProcessTimers();
    EXPECT_EQ(late_runs, 1);
    EXPECT_EQ(same_time_runs, 2);
}

// Five periods behind, the timer does not catch up in one pass. The due time moves from -50 to
// -40, -30 and -20 ms, still in the past each time, so every pass runs it once and asks for
// another wake-up at once.
TEST_F(TimerHeap, APeriodicTimerFarBehindRunsOncePerPass) {
    int runs = 0;
    Timer behind(heap_, TimePoint::Now() + (-50ms), counting(runs), 10ms);
    for (int pass = 1; pass <= 3; ++pass) {
        backend_.requests.clear();
        heap_.ProcessTimers();
        EXPECT_EQ(runs, pass);
        ASSERT_FALSE(backend_.requests.empty());
        EXPECT_LT(backend_.requests.back(), TimePoint::Now()) << "an immediate wake-up";
    }
}

// The due time is `first` plus 10, 20 and 30 ms after the three passes, although each action takes
// 2 ms and the timer started 50 ms late. Counting from the run would give a time in the future and
// let the timer drift.
TEST_F(TimerHeap, APeriodicTimerIsQueuedOnePeriodAfterItsDueTimeNotAfterItsRun) {
    const TimePoint first = TimePoint::Now() + (-50ms);
    Timer periodic(
        heap_, first, [] { std::this_thread::sleep_for(2ms); }, 10ms);
    for (int pass = 1; pass <= 3; ++pass) {
        heap_.ProcessTimers();
        EXPECT_EQ(periodic.AcquireLock().Due(), first + pass * 10ms) << "after pass " << pass;
    }
}

TEST_F(TimerHeap, AThrowingActionLetsEveryOtherDueActionRunOnceAndKeepsItsPeriod) {
    // All three far behind, so that every pass finds the periodic ones due again.
    const TimePoint past = TimePoint::Now() + (-1s);
    int thrower_runs = 0;
    int periodic_runs = 0;
    int one_shot_runs = 0;
    // Has the earliest due time of the three, so its exception comes up while the other two are
    // still waiting in the same pass.
    Timer thrower(
        heap_, past,
        [&] {
            ++thrower_runs;
            throw std::runtime_error("action failed");
        },
        10ms);
    Timer periodic(heap_, past + 1ms, counting(periodic_runs), 10ms);
    Timer one_shot(heap_, past + 2ms, counting(one_shot_runs));
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        // The exception reaches the caller only after the pass has dealt with every due entry,
        // which is why the counts below are complete despite the throw.
        EXPECT_THROW(heap_.ProcessTimers(), std::runtime_error) << "passed on after the pass";
        EXPECT_EQ(thrower_runs, pass);
        EXPECT_EQ(periodic_runs, pass);
        EXPECT_EQ(one_shot_runs, 1);
        EXPECT_EQ(thrower.AcquireLock().Due(), past + pass * 10ms) << "queued again";
        EXPECT_EQ(periodic.AcquireLock().Due(), past + 1ms + pass * 10ms);
        EXPECT_FALSE(one_shot.IsArmed());
    }
}

// The entry for 1 ms comes up although the timer now stands at 60 ms. The pass must notice the
// difference, skip the action and ask for a wake-up at the new time.
TEST_F(TimerHeap, MovedLaterTheEarlierEntryQueuesTheTimerAgainWithoutRunningIt) {
    int runs = 0;
    Timer timer(heap_, counting(runs));
    ASSERT_TRUE(timer.Reschedule(1ms));
    ASSERT_TRUE(timer.Reschedule(60ms));
    std::this_thread::sleep_for(3ms);
    backend_.requests.clear();
    heap_.ProcessTimers();
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(backend_.requests.size(), 1u);
    // About 57 ms should remain after the 3 ms sleep; asking for more than 40 leaves room for a
    // slow machine while still ruling out the old time.
    EXPECT_GT(backend_.requests[0], TimePoint::Now() + 40ms);
    EXPECT_TRUE(timer.IsArmed());
}

TEST_F(TimerHeap, NothingRunsWhenTheWakeUpIsNotGenuine) {
    int runs = 0;
    Timer timer(heap_, TimePoint::Now() + (-1ms), counting(runs));
    backend_.expired = false;
    heap_.ProcessTimers();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(timer.IsArmed());
}

// A false result here does not mean that the timer is unarmed. The item stays in the heap, so a
// caller that gives up must still cancel or drop the timer.
TEST_F(TimerHeap, RescheduleFailsWhenTheBackendRefusesTheWakeUp) {
    backend_.accept = false;
    int runs = 0;
    Timer refused(heap_, counting(runs));
    EXPECT_FALSE(refused.Reschedule(0ms));
    EXPECT_TRUE(refused.IsArmed()) << "the item stays queued";
}

}  // namespace
