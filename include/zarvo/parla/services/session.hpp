#pragma once

#include <cstdint>

#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/export.hpp"

namespace zarvo::parla::services {

/// The session service: opening and closing the user's session with the service.
class ZARVO_PARLA_EXPORT session {
public:
    /// The state of the library's one session.
    enum class state : std::int32_t {
        closed = 0,   ///< no session
        opening = 1,  ///< `open` is in progress
        open = 2,     ///< a session exists
    };

    /// A session operation was called in the wrong state:
    /// "Invalid session state: " + actual + ", required: " + required (as numbers).
    class ZARVO_PARLA_EXPORT state_exception : public session_exception {
    public:
        state_exception(state actual, state required);
        ~state_exception() override;

        state actual() const noexcept { return actual_; }
        state required() const noexcept { return required_; }

    private:
        state actual_;
        state required_;
    };

protected:
    session() = default;
    ~session() = default;
};

}  // namespace zarvo::parla::services
