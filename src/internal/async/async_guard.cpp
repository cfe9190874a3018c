/*
 * Counts the protected chains in flight and resolves the close result when none is left. That
 * happens in `data::close` when the count is already zero, otherwise in the `release` that takes
 * off the last guard. The count is a plain integer, so these calls must stay on one thread.
 */
#include "internal/async/async_guard.hpp"

#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

[[noreturn]] void throw_shutting_down() {
    throw zarvo::parla::async_operation_canceled("issuer shutting down");
}

}  // namespace

void async_guard::data::validate() const {
    if (!open) {
        throw_shutting_down();
    }
}

async_result<void> async_guard::data::close(bool cancel) {
    async_result_with_solver<void> pair;
    done = std::move(pair.solver);
    // Without cancel `open` stays true while chains are in flight, so their continuations still
    // run.
    if (cancel) {
        open = false;
    }
    if (count == 0) {
        open = false;
        std::move(done).resolve();
    }
    return std::move(pair.result);
}

void async_guard::non_owning_guard::validate() const {
    if (data_ == nullptr) {
        throw_shutting_down();
    }
    data_->validate();
}

// `view_` is initialised before `data_`, while `state` still holds its pointer.
async_guard::guard::guard(std::shared_ptr<data> state) noexcept
    : view_(state.get()), data_(std::move(state)) {
    if (data_) {
        ++data_->count;
    }
}

// The count moves with the pointer, so it stays unchanged.
async_guard::guard::guard(guard&& other) noexcept
    : view_(std::exchange(other.view_, non_owning_guard())), data_(std::move(other.data_)) {}

async_guard::guard& async_guard::guard::operator=(guard&& other) noexcept {
    if (this != &other) {
        release();
        view_ = std::exchange(other.view_, non_owning_guard());
        data_ = std::move(other.data_);
    }
    return *this;
}

async_guard::guard::~guard() {
    release();
}

void async_guard::guard::release() noexcept {
    // Emptying the members first makes a repeated release harmless.
    std::shared_ptr<data> state = std::move(data_);
    view_ = non_owning_guard();
    // A zero count before any close has no solver in `done` and leaves the guard open.
    if (state && --state->count == 0 && state->done) {
        // The close result's callbacks run right here; `state` keeps the data alive meanwhile.
        state->open = false;
        std::move(state->done).resolve();
    }
}

async_guard::async_guard() : data_(std::make_shared<data>()) {}

async_guard::~async_guard() {
    if (data_) {
        close(true).on_error([](std::exception_ptr&&) {});
    }
}

async_guard::protected_async_result<void> async_guard::protect() const {
    return protect(make_resolved<void>());
}

async_result<void> async_guard::close(bool cancel) {
    if (!data_) {
        return make_resolved<void>();
    }
    // Emptying `data_` makes later `protect` calls yield guards without data, which fail
    // validation.
    const std::shared_ptr<data> state = std::move(data_);
    return state->close(cancel);
}

}  // namespace nuvik
