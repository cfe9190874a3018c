/*
 * Maps each scripted answer to a ready reply: decline outcomes differ by HTTP status, invite
 * outcomes only in their JSON body.
 */
#include "local_service/invitation_routes.hpp"

#include <boost/json/object.hpp>

#include "local_service/messages.hpp"

namespace local_service {

reply decline_reply(decline_answer answer) {
    switch (answer) {
        case decline_answer::ok:
            break;
        case decline_answer::no_content:
            return reply{204, {}, "", {}};
        case decline_answer::forbidden:
            return error_reply(403, 403, "FORBIDDEN", "The invitation cannot be declined");
    }
    // Reached by `ok`, the one case that breaks; the other two return from inside the switch.
    return reply{};
}

reply invite_reply(invite_answer answer, const std::optional<std::string>& pin_code) {
    if (answer == invite_answer::not_a_reserve_slot) {
        return json_reply(boost::json::object{{"type", "ConferenceData"}, {"pinCode", "1234"}});
    }
    return json_reply(reserve_slot_response(pin_code));
}

}  // namespace local_service
