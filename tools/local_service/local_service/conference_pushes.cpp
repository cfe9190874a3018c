#include "local_service/conference_pushes.hpp"

namespace local_service {

boost::json::object invitation_naming_no_conference(bool with_key,
                                                    const invitation_options& options) {
    boost::json::object push = invitation_received(options);
    if (with_key) {
        push["conferenceId"] = "";
    } else {
        push.erase("conferenceId");
    }
    return push;
}

}  // namespace local_service
