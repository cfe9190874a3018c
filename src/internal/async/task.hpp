#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace comm {

/// What every Task signature shares: the inline storage and the three ways a callable can be
/// kept in it.
class TaskBase {
public:
    static constexpr std::size_t kInlineSize = 48;

    /// The callable itself, or a pointer to it on the heap. It opens the Task, so it sits on the
    /// Task's 64-byte alignment.
    struct alignas(std::max_align_t) Storage {
        unsigned char bytes[kInlineSize];
    };

    /// Moves the callable from `source` into `*destination`, or destroys the callable in
    /// `source` when `destination` is null.
    using MoveFunction = void (*)(Storage& source, Storage* destination);

    /// Callables that are plain bytes: one function moves all of them.
    struct TrivialInternalMemLayout {
        static void Move(Storage& source, Storage* destination) noexcept {
            if (destination != nullptr) {
                std::memcpy(destination->bytes, source.bytes, kInlineSize);
            }
        }
        static MoveFunction MakeMoveFunction() noexcept { return &Move; }
    };

    /// Callables that fit the storage and move without throwing, but need their own move.
    template <class F>
    struct MemLayoutInternal {
        static F& Get(Storage& storage) noexcept {
            return *std::launder(reinterpret_cast<F*>(storage.bytes));
        }
        template <class Arg>
        static void Place(Storage& storage, Arg&& callable) {
            ::new (static_cast<void*>(storage.bytes)) F(std::forward<Arg>(callable));
        }
        static void Move(Storage& source, Storage* destination) noexcept {
            F& callable = Get(source);
            if (destination != nullptr) {
                Place(*destination, std::move(callable));
            }
            callable.~F();
        }
        static MoveFunction MakeMoveFunction() noexcept { return &Move; }
    };

    /// Every other callable: the storage holds an owning pointer to a heap object.
    template <class F>
    struct MemLayoutHeap {
        static F*& Pointer(Storage& storage) noexcept {
            return *std::launder(reinterpret_cast<F**>(storage.bytes));
        }
        static F& Get(Storage& storage) noexcept { return *Pointer(storage); }
        template <class Arg>
        static void Place(Storage& storage, Arg&& callable) {
            // operator new honours F's alignment, so a callable holding a Task gets 64 bytes.
            F* heap = std::make_unique<F>(std::forward<Arg>(callable)).release();
            ::new (static_cast<void*>(storage.bytes)) F*(heap);
        }
        static void Move(Storage& source, Storage* destination) noexcept {
            F*& pointer = Pointer(source);
            if (destination != nullptr) {
                ::new (static_cast<void*>(destination->bytes)) F*(pointer);
            } else {
                std::unique_ptr<F> owned(pointer);
            }
            pointer = nullptr;
        }
        static MoveFunction MakeMoveFunction() noexcept { return &Move; }
    };

    template <class F>
    static constexpr bool kFitsInline = sizeof(F) <= kInlineSize && alignof(F) <= alignof(Storage);

    template <class F>
    static constexpr bool kIsTrivial =
        std::conjunction_v<std::is_trivially_copyable<F>, std::bool_constant<kFitsInline<F>>>;

    template <class F>
    static constexpr bool kIsInternal = kFitsInline<F> && !std::is_trivially_copyable_v<F> &&
                                        std::is_nothrow_move_constructible_v<F>;

    /// The layout a callable of type F is stored with.
    template <class F>
    using LayoutFor = std::conditional_t<
        kIsTrivial<F>, MemLayoutInternal<F>,
        std::conditional_t<kIsInternal<F>, MemLayoutInternal<F>, MemLayoutHeap<F>>>;

    /// The move function recorded for F: trivially copyable callables share one.
    template <class F>
    static MoveFunction MoveFunctionFor() noexcept {
        if constexpr (kIsTrivial<F>) {
            return TrivialInternalMemLayout::MakeMoveFunction();
        } else {
            return LayoutFor<F>::MakeMoveFunction();
        }
    }
};

template <class Signature>
class Task;

/// A move-only, type-erased callable of 64 bytes. Callables of up to 48 bytes whose move cannot
/// throw live inline; every other callable lives on the heap. Calling does not empty the Task, so
/// the same Task may be called many times.
template <class R, class... Args>
class alignas(64) Task<R(Args...)> : private TaskBase {
public:
    using Invoker = R (*)(Task&, Args&&...);

    Task() noexcept : storage_{}, invoker_(nullptr), move_(nullptr) {}

    template <class F,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                       !std::is_lvalue_reference_v<F> &&
                                       std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    Task(F&& callable)  // NOLINT(google-explicit-constructor): a Task stands for its callable
        : storage_{}, invoker_(nullptr), move_(nullptr) {
        using Callable = std::decay_t<F>;
        using Layout = LayoutFor<Callable>;
        Layout::Place(storage_, std::forward<F>(callable));
        invoker_ = &Invoke<Layout, Callable>;
        move_ = MoveFunctionFor<Callable>();
    }

    Task(Task&& other) noexcept
        : invoker_(std::exchange(other.invoker_, nullptr)),
          move_(std::exchange(other.move_, nullptr)) {
        MoveStorageFrom(other);
    }

    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Destroy();
            invoker_ = std::exchange(other.invoker_, nullptr);
            move_ = std::exchange(other.move_, nullptr);
            MoveStorageFrom(other);
        }
        return *this;
    }

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    ~Task() { Destroy(); }

    /// Calls the callable; its exceptions pass through unchanged. The Task must be set.
    R operator()(Args... args) {
        assert(invoker_ != nullptr && "calling an empty comm::Task");
        return invoker_(*this, std::forward<Args>(args)...);
    }

    explicit operator bool() const noexcept { return invoker_ != nullptr; }

private:
    template <class Layout, class Callable>
    static R Invoke(Task& task, Args&&... args) {
        return Layout::Get(task.storage_)(std::forward<Args>(args)...);
    }

    // The trivially copyable layout is recognised by its shared move function and handled
    // inline: its move is a 48-byte copy and its destruction does nothing.
    void MoveStorageFrom(Task& other) noexcept {
        if (move_ == &TrivialInternalMemLayout::Move) {
            std::memcpy(storage_.bytes, other.storage_.bytes, kInlineSize);
        } else if (move_ != nullptr) {
            move_(other.storage_, &storage_);
        }
    }

    void Destroy() noexcept {
        if (move_ != nullptr) {
            if (move_ != &TrivialInternalMemLayout::Move) {
                move_(storage_, nullptr);
            }
            move_ = nullptr;
            invoker_ = nullptr;
        }
    }

    Storage storage_;
    Invoker invoker_;
    MoveFunction move_;
};

}  // namespace comm
