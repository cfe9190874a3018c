#pragma once

#include <boost/json/object.hpp>

#include "local_service/messages.hpp"

// Pushed messages beyond the plain builders of messages.hpp: malformed variants a client must
// survive.

namespace local_service {

/// "InvitationReceivedEvent" that names no conference: "conferenceId" empty, or (`with_key`
/// false) left out altogether. Everything else as `invitation_received(options)`.
boost::json::object invitation_naming_no_conference(bool with_key,
                                                    const invitation_options& options = {});

}  // namespace local_service
