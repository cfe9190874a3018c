#pragma once

#include <string>

#include "internal/nuvik/notifier/event_lists.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"

// Reading the messages pushed on the signalling channel (records in messages/push_messages.hpp).

namespace nuvik {

/// What became of one pushed message.
enum class websocket_message_outcome {
    delivered,  // read and fired
    dropped,    // a type that is recognised and ignored
    unknown,    // no type matched; logged as a warning
    failed,     // not JSON, not an object, no "type", or a read error; logged as an error
};

/// Reads one message pushed on the signalling channel and fires its record on the internal
/// notifier, whose handlers of that type run at once, in registration order.
///
/// The "type" is compared, exactly, with the texts of the message types in a fixed order, and
/// the first match decides; "RenegociationEnded" and "ConferenceStats" are dropped without a
/// word. An unknown type is logged as "Unknown websocket event: " and the type as JSON. A
/// message that is not JSON, not an object, has no "type" or fails to read is logged as
/// "Websocket message deserialization error: " with the error, then ", event data: " and the
/// text, unless the text holds "confToken" (an invitation's conference access token) or
/// "a=ice-pwd" (an offer's ICE password), and is dropped. Never throws for the message's content,
/// so a bad message never ends the channel. Runs on the SDK thread.
websocket_message_outcome handle_websocket_message(const std::string& text,
                                                   internal_notifier& notifier);

}  // namespace nuvik
