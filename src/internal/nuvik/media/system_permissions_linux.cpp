// The platform step of the capture permissions on Linux, which has none: every kind is
// authorised, unless a test has set what the platform answers.
#include <optional>

#include "internal/nuvik/media/system_permissions.hpp"
#include "internal/nuvik/media/system_permissions_hook.hpp"

namespace nuvik {

namespace {

// The authorization statuses of the platform's capture devices.
constexpr int not_determined = 0;
constexpr int restricted = 1;
constexpr int denied = 2;
constexpr int authorized = 3;

}  // namespace

void system_permissions::request_system_permissions(permissions kind,
                                                    const std::shared_ptr<operation>& request) {
    const int status = system_permissions_hook::authorization_status(kind).value_or(authorized);
    switch (status) {
        case not_determined:
            // The prompt's answer keeps the request alive until it has been given.
            system_permissions_hook::request_access(
                kind, [request](bool granted) { request->resolve(granted); });
            return;
        case denied:
            request->resolve(false);
            return;
        case authorized:
            request->resolve(true);
            return;
        case restricted:
        default:
            // No answer; a status the platform may add later counts the same, instead of
            // leaving the request pending for ever.
            request->resolve(std::nullopt);
            return;
    }
}

}  // namespace nuvik
