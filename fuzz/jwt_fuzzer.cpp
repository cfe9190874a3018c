// libFuzzer entry point for the access token's reading: every input is a token. It is read or
// refused with `zarvo::parla::jwt_exception`; its expiry, computed against both clocks, must
// neither overflow (UndefinedBehaviorSanitizer stops on signed overflow) nor lie in the past
// by more than the time the reading took.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "internal/async/time_point.hpp"
#include "internal/nuvik/components/jwt.hpp"
#include "zarvo/parla/exception.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    parla_fuzz::log_everything_nowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nuvik::secret<std::string> token(std::string(reinterpret_cast<const char*>(data), size));
    const comm::TimePoint before = comm::TimePoint::Now();
    try {
        const nuvik::jwt read(token);
        const comm::TimePoint expiry = read.expiry();
        parla_fuzz::require(expiry.Nanoseconds() == 0 || !(expiry < before),
                            "an expiry is unset, now or later");
        parla_fuzz::require(read.token().get_secret_value() == token.get_secret_value(),
                            "the token is kept as given");
    } catch (const zarvo::parla::jwt_exception&) {
        const std::string& text = token.get_secret_value();
        parla_fuzz::require(text.find('.') == text.rfind('.'),
                            "only a token with fewer than two dots is refused");
    }
    return 0;
}
