#include "internal/nuvik/components/jwt.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "internal/nuvik/components/base64.hpp"
#include "internal/nuvik/rest/json/converters.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

/// The claims read from the payload. Members are read from the last declared to the first, so
/// "iat" comes first, then "exp", then "iss".
struct jwt_claims {
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("iss")> iss;
    field<std::optional<std::uint64_t>, BOOST_METAPARSE_STRING("exp")> exp;
    field<std::optional<std::uint64_t>, BOOST_METAPARSE_STRING("iat")> iat;
};

/// The payload's expiry claim, in seconds since the Unix epoch; empty when the payload cannot
/// be read or names none. A claim beyond the signed range gives the largest count.
std::optional<std::int64_t> read_expiry_claim(const std::string& payload) noexcept {
    try {
        const boost::json::value document = json_parse(base64::decode_url(payload));
        if (!document.is_object()) {
            return std::nullopt;
        }
        // Logs the diagnostics and throws for the first error: a claim of the wrong type makes
        // the whole payload unreadable.
        const jwt_claims claims = value_converter<jwt_claims>::deserialize(document);
        if (!claims.exp.has_value()) {
            return std::nullopt;
        }
        // Read as 64 unsigned bits, a negative claim (a time before 1970) would pass for one far
        // ahead; the number's own kind tells them apart.
        if (const std::int64_t* seconds = document.get_object().at("exp").if_int64()) {
            return *seconds;
        }
        return std::numeric_limits<std::int64_t>::max();
    } catch (...) {
        return std::nullopt;
    }
}

/// The steady-clock time of a system-clock time in whole seconds since the epoch. The system
/// clock places the claim in time, the steady clock measures the rest. Times too far ahead to
/// be held saturate at the largest time point, so such a token never expires.
comm::TimePoint steady_time_of(std::int64_t epoch_seconds) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    constexpr std::int64_t max_count = std::numeric_limits<std::int64_t>::max();

    const comm::TimePoint now = comm::TimePoint::Now();
    const std::int64_t now_us =
        duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (epoch_seconds > max_count / 1'000'000) {
        return comm::TimePoint(max_count);
    }
    if (epoch_seconds < 0) {
        return now;  // before 1970, so in the past
    }
    const std::int64_t expiry_us = epoch_seconds * 1'000'000;
    if (expiry_us < now_us) {
        return now;
    }
    const std::int64_t remaining_us = expiry_us - now_us;
    if (remaining_us > (max_count - now.Nanoseconds()) / 1'000) {
        return comm::TimePoint(max_count);
    }
    return comm::TimePoint(now.Nanoseconds() + remaining_us * 1'000);
}

}  // namespace

jwt::jwt(const secret<std::string>& token) : token_(token) {
    const std::string& text = token_.get_secret_value();
    const std::string::size_type first_dot = text.find('.');
    if (first_dot == std::string::npos) {
        throw zarvo::parla::jwt_exception("no '.' separator");
    }
    const std::string::size_type second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string::npos) {
        throw zarvo::parla::jwt_exception("only one '.' separator");
    }
    const std::optional<std::int64_t> expiry =
        read_expiry_claim(text.substr(first_dot + 1, second_dot - first_dot - 1));
    if (expiry) {
        expiry_ = steady_time_of(*expiry);
    }
}

}  // namespace nuvik
