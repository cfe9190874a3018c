/*
 * Pins down the layout and behaviour of a move-only callable wrapper that keeps small callables in
 * place and puts the others on the heap. Static assertions fix the size and the choice of layout
 * at compile time. The tests then count allocations to confirm that choice, and use shared pointer
 * counts to show that moving and destroying a Task neither duplicates nor leaks its callable.
 */
#include "internal/async/task.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/allocation_counter.hpp"

namespace {

using comm::Task;
using comm::TaskBase;
using parla_test::count_allocations;

static_assert(sizeof(Task<void()>) == 64);
static_assert(alignof(Task<void()>) == 64);
// The signature has no influence on the size.
static_assert(sizeof(Task<int(std::string&&, const int&)>) == 64);
static_assert(!std::is_copy_constructible_v<Task<void()>>);
static_assert(!std::is_copy_assignable_v<Task<void()>>);
static_assert(std::is_nothrow_move_constructible_v<Task<void()>>);

// An array of bytes has alignment 1, so the object is exactly N bytes and N alone decides whether
// it fits in place.
template <std::size_t N>
struct Padded {
    std::array<unsigned char, N> bytes{};
    void operator()() {}
};

// The shared pointer makes this type non-trivial, while its noexcept move still allows it to be
// stored in place.
struct NothrowNonTrivial {
    std::shared_ptr<int> counter;
    NothrowNonTrivial(NothrowNonTrivial&&) noexcept = default;
    explicit NothrowNonTrivial(std::shared_ptr<int> c) : counter(std::move(c)) {}
    void operator()() { ++*counter; }
};

// The layout follows from the callable's type alone.
static_assert(TaskBase::kIsTrivial<Padded<48>>);
// One byte past the 48 that still fit.
static_assert(!TaskBase::kFitsInline<Padded<49>>);
static_assert(std::is_same_v<TaskBase::LayoutFor<Padded<49>>, TaskBase::MemLayoutHeap<Padded<49>>>);
static_assert(std::is_same_v<TaskBase::LayoutFor<std::function<void()>>,
                             TaskBase::MemLayoutInternal<std::function<void()>>>);
static_assert(sizeof(std::function<void()>) <= TaskBase::kInlineSize);

bool all_bytes_zero(const void* object, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(object);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(Task, DefaultConstructedIsEmptyAndAllZero) {
    Task<void()> task;
    EXPECT_FALSE(task);
    EXPECT_TRUE(all_bytes_zero(&task, sizeof(task)));
}

TEST(Task, AllocatesOnlyForTheHeapLayout) {
    // Capturing a const string gives the closure a const member, so moving the closure copies the
    // string. The 14 characters fit the in-object buffer of the common standard libraries, so
    // those copies allocate nothing and the one counted allocation is the Task's own.
    const std::string captured_const = "copy may throw";
    int value = 0;
    auto shared = std::make_shared<int>(0);
    // Captures a single reference, small enough that copying the wrapper inside a counted region
    // does not allocate either.
    std::function<void()> wrapper = [&value] { ++value; };

    struct Row {
        const char* what;
        std::function<std::size_t()> build_and_call;
        std::size_t allocations;
    };
    const Row rows[] = {
        {"pointer capture (trivial)",
         [&] {
             return count_allocations([&] {
                 Task<void()> t([&value] { ++value; });
                 t();
             });
         },
         0},
        {"exactly 48 trivial bytes",
         [&] {
             return count_allocations([] {
                 Task<void()> t(Padded<48>{});
                 t();
             });
         },
         0},
        {"49 bytes go to the heap",
         [&] {
             return count_allocations([] {
                 Task<void()> t(Padded<49>{});
                 t();
             });
         },
         1},
        {"shared pointer plus pointer (in place)",
         [&] {
             return count_allocations([&] {
                 Task<void()> t([shared, p = &value] { *p += *shared; });
                 t();
             });
         },
         0},
        {"std::function of 32 bytes (in place)",
         [&] {
             return count_allocations([&] { Task<void()> t([w = wrapper]() mutable { w(); }); });
         },
         0},
        {"constant string capture moves by copy (heap)",
         [&] {
             return count_allocations(
                 [&] { Task<void()> t([captured_const] { (void)captured_const.size(); }); });
         },
         1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.build_and_call(), row.allocations) << row.what;
    }
    // Shows that callables really ran: the first row adds 1, while the shared pointer row adds
    // `*shared`, which is 0.
    EXPECT_GT(value, 0);
}

TEST(Task, ConstStringCaptureIsOnTheHeapEvenWhenSmall) {
    const std::string s;
    auto lambda = [s] { return s.size(); };
    static_assert(sizeof(lambda) <= TaskBase::kInlineSize);
    // Size is not what rules out in-place storage here; a move that may throw is.
    static_assert(!std::is_nothrow_move_constructible_v<decltype(lambda)>);
    static_assert(std::is_same_v<TaskBase::LayoutFor<decltype(lambda)>,
                                 TaskBase::MemLayoutHeap<decltype(lambda)>>);
}

TEST(Task, MovesLeaveTheSourceEmptyForEveryLayout) {
    auto counter = std::make_shared<int>(0);
    Task<void()> trivial([p = counter.get()] { ++*p; });
    Task<void()> internal{NothrowNonTrivial(counter)};
    // The padding pushes the closure past the inline size, whereas the shared pointer alone would
    // fit.
    Task<void()> heap([c = counter, pad = Padded<64>{}] { ++*c; });

    for (Task<void()>* source : {&trivial, &internal, &heap}) {
        Task<void()> moved(std::move(*source));
        EXPECT_FALSE(*source);
        EXPECT_TRUE(moved);
        moved();
        Task<void()> assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved);
        assigned();
    }
    // Each of the three callables is called once through `moved` and once through `assigned`,
    // which makes 6.
    EXPECT_EQ(*counter, 6);
    // Only the three Tasks still hold the shared pointer copies: trivial holds none.
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(Task, EmptyMovesStayEmptyAndSelfAssignmentKeepsTheCallable) {
    Task<void()> empty;
    Task<void()> moved(std::move(empty));
    EXPECT_FALSE(moved);
    Task<void()> assigned([] {});
    // Assigning an empty Task discards the callable held so far.
    assigned = std::move(moved);
    EXPECT_FALSE(assigned);

    int calls = 0;
    Task<void()> self([&calls] { ++calls; });
    Task<void()>& alias = self;
    // A self-move: an assignment that cleared its target before reading the source would lose the
    // callable here.
    self = std::move(alias);
    ASSERT_TRUE(self);
    self();
    EXPECT_EQ(calls, 1);
}

TEST(Task, DestructionReleasesTheCallableOnce) {
    auto counter = std::make_shared<int>(0);
    {
        Task<void()> internal{NothrowNonTrivial(counter)};
        Task<void()> heap([c = counter, pad = Padded<64>{}] {});
        EXPECT_EQ(counter.use_count(), 3);
        Task<void()> moved(std::move(heap));
        // Still `counter` plus two callables: the move hands the heap object over instead of
        // copying it, and the emptied `heap` must not release it again.
        EXPECT_EQ(counter.use_count(), 3);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(Task, CallingTwiceKeepsTheStateOfTheFirstCall) {
    // The counter lives in the closure, so calling must neither consume the stored callable nor
    // work on a copy.
    Task<int()> counter([n = 0]() mutable { return ++n; });
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(counter(), 2);
    EXPECT_TRUE(counter);
}

TEST(Task, ForwardsArgumentsAndExceptions) {
    Task<std::string(std::string&&, const int&)> join(
        [](std::string&& s, const int& n) { return s + std::to_string(n); });
    EXPECT_EQ(join("x", 7), "x7");

    Task<void(std::exception_ptr &&)> thrower(
        [](std::exception_ptr&& e) { std::rethrow_exception(e); });
    EXPECT_THROW(thrower(std::make_exception_ptr(std::runtime_error("boom"))), std::runtime_error);
}

TEST(Task, TaskHoldingATaskLivesOnAlignedHeapAndDestroysTheInner) {
    auto counter = std::make_shared<int>(0);
    // Built outside the counted region and small enough for in-place storage, so it adds nothing
    // to the count below.
    Task<void()> inner([c = counter] { ++*c; });
    std::size_t allocations = 0;
    {
        Task<void()> outer;
        // The wrapping closure holds a 64-byte Task and cannot fit in place. It is allocated once
        // for the temporary, and the assignment to `outer` passes that allocation on.
        allocations = count_allocations(
            [&] { outer = Task<void()>([t = std::move(inner)]() mutable { t(); }); });
        outer();
        // The storage of the outer Task points at the heap copy of the wrapping lambda.
        void* heap = nullptr;
        // Reads the first bytes of the Task as a pointer, which relies on the heap layout keeping
        // its pointer at the very start.
        std::memcpy(&heap, &outer, sizeof(heap));
        // The closure inherits the 64-byte alignment of the Task inside it, which is more than a
        // plain allocation is bound to give.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap) % 64, 0u);
        EXPECT_EQ(counter.use_count(), 2);
    }
    EXPECT_EQ(allocations, 1u);
    EXPECT_EQ(*counter, 1);
    // Destroying `outer` destroyed the closure on the heap and, through it, the inner Task with
    // its shared pointer.
    EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
