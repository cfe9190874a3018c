#pragma once

#include <string>

#include "internal/async/time_point.hpp"
#include "internal/nuvik/common/secret.hpp"

namespace nuvik {

/// An access token (a JSON Web Token) and the steady-clock time at which it expires. Only the
/// expiry is read from it: the signature, the header and the other claims are not looked at,
/// and the token itself never reaches a log line or an exception text.
class jwt {
public:
    /// Reads the expiry from the token's payload, the part between its first two dots. Throws
    /// `zarvo::parla::jwt_exception` when the token holds fewer than two dots. A payload that
    /// cannot be read (not Base64url, not a JSON object, a claim of the wrong type) leaves the
    /// token without expiry; an "exp" in the past, also one before 1970, expires it now.
    explicit jwt(const secret<std::string>& token);

    const secret<std::string>& token() const noexcept { return token_; }

    /// The expiry on the steady clock; not set (0) when the token names none.
    comm::TimePoint expiry() const noexcept { return expiry_; }

private:
    secret<std::string> token_;
    comm::TimePoint expiry_;
};

}  // namespace nuvik
