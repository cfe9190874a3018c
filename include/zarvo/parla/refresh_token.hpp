#pragma once

#include <string>

#include "zarvo/parla/export.hpp"

namespace zarvo::parla {

/// The answer to one request for a fresh access token. The library hands it, through a
/// `std::unique_ptr`, to the refresh callback given to `sdk::create`; that callback runs on the
/// SDK thread. The application answers once, inside the callback or later from any thread.
class ZARVO_PARLA_EXPORT refresh_token {
public:
    /// Dropping the object unanswered fails the refresh with `async_operation_canceled`
    /// "Refresh token callback not called".
    virtual ~refresh_token();

    /// Delivers the new access token. Only the first call counts; a call after the `sdk` object
    /// began its destruction does nothing.
    virtual void operator()(std::string&& access_token) = 0;
};

}  // namespace zarvo::parla
