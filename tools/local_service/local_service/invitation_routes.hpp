#pragma once

#include <optional>
#include <string>

#include "local_service/route.hpp"

// The answers the conference service gives to a client's decline of an invitation and to its
// invite of external profiles. The scripted conference answers both with the first variant; a
// test picks another with `conference_script::replace(scripted_call::decline, decline_reply(...))`
// (or `invite` / `invite_reply`).

namespace local_service {

enum class decline_answer {
    ok,          // 200 with no body
    no_content,  // 204 with an empty body
    forbidden,   // 403 with an "ErrorResponse"
};

/// The reply to POST ".../decline".
reply decline_reply(decline_answer answer = decline_answer::ok);

enum class invite_answer {
    reserve_slot,        // 200 "ReserveSlotResponse", with the pin code when given
    not_a_reserve_slot,  // 200 with a JSON object of another "type"
};

/// The reply to POST ".../invite".
reply invite_reply(invite_answer answer = invite_answer::reserve_slot,
                   const std::optional<std::string>& pin_code = {});

}  // namespace local_service
