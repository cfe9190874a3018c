#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <string>

#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/push_messages.hpp"

// Reading the messages pushed on the signalling channel. The session hands each received text
// to `handle_websocket_message`, which picks the message's row by its "type" in a fixed order,
// reads the record and fires it on the internal notifier. A malformed message is logged and
// dropped; it never ends the channel.

namespace nuvik {

/// What became of one pushed message.
enum class websocket_message_outcome {
    delivered,  // read and fired
    dropped,    // a type that is recognised and ignored
    unknown,    // no row matched; logged as a warning
    failed,     // not JSON, not an object, no "type", or a read error; logged as an error
};

namespace websocket_dispatch {

/// A row whose messages are read into `Record` and fired.
template <class Record>
struct deliver {
    using literal = typename field_info<decltype(Record::type)>::value_type::literal;
};

/// A row whose messages are recognised and dropped without a word.
template <class Literal>
struct drop {
    using literal = Literal;
};

/// The rows in the order in which they are tried; the first match wins.
template <class... Rows>
struct table {
    /// Applies the first row whose type text equals `type`.
    template <class Notifier>
    static websocket_message_outcome apply(const boost::json::value& message,
                                           const boost::json::value& type, Notifier& notifier) {
        websocket_message_outcome outcome = websocket_message_outcome::unknown;
        (try_row(Rows{}, message, type, notifier, outcome) || ...);
        return outcome;
    }

private:
    template <class Record, class Notifier>
    static bool try_row(deliver<Record>, const boost::json::value& message,
                        const boost::json::value& type, Notifier& notifier,
                        websocket_message_outcome& outcome) {
        if (!(MetaparseStringJsonVerifier<typename deliver<Record>::literal>() == type)) {
            return false;
        }
        const Record record = value_converter<Record>::deserialize(message);
        notifier.fire(record);
        outcome = websocket_message_outcome::delivered;
        return true;
    }

    template <class Literal, class Notifier>
    static bool try_row(drop<Literal>, const boost::json::value&, const boost::json::value& type,
                        Notifier&, websocket_message_outcome& outcome) {
        if (!(MetaparseStringJsonVerifier<Literal>() == type)) {
            return false;
        }
        outcome = websocket_message_outcome::dropped;
        return true;
    }
};

using rows =
    table<deliver<OfferCreated>, deliver<ParticipantUpdated>, deliver<ParticipantAdded>,
          deliver<ConferenceStatusNotification>, drop<BOOST_METAPARSE_STRING("RenegociationEnded")>,
          drop<BOOST_METAPARSE_STRING("ConferenceStats")>, deliver<HmxsMetricEvent>,
          deliver<VideoForwadedChanged>, deliver<ActiveSpeakerChange>,
          deliver<ConferenceDestroyedPush>, deliver<ConferenceMessageReceived>,
          deliver<OwnParticipantSwitched>, deliver<InvitationReceivedEvent>,
          deliver<ActiveParticipantsEvent>, deliver<ConferenceCreatedNotification>,
          deliver<ConferenceEndedNotification>, deliver<ParticipantJoinedNotification>,
          deliver<ParticipantLeftNotification>>;

/// The message's "type"; throws `std::invalid_argument` "not an object" for a message that is
/// not an object and `std::out_of_range` "out of range" for one without "type".
const boost::json::value& message_type(const boost::json::value& message);

/// Logs "Unknown websocket event: " and the type written as JSON.
void log_unknown(const boost::json::value& type);

/// Logs "Websocket message deserialization error: " with the error's text, then
/// ", event data: " and the message text unless that text holds "confToken", which an
/// invitation's conference access token travels in.
void log_failure(const std::exception& error, const std::string& text);

}  // namespace websocket_dispatch

/// Reads one pushed message and fires its record on `notifier` (the internal notifier, whose
/// `fire` calls every handler of the record's type in registration order and drops what they
/// throw). Never throws for the message's content.
template <class Notifier>
websocket_message_outcome handle_websocket_message(const std::string& text, Notifier& notifier) {
    try {
        const boost::json::value message = json_parse(text);
        const boost::json::value& type = websocket_dispatch::message_type(message);
        const websocket_message_outcome outcome =
            websocket_dispatch::rows::apply(message, type, notifier);
        if (outcome == websocket_message_outcome::unknown) {
            websocket_dispatch::log_unknown(type);
        }
        return outcome;
    } catch (const std::exception& error) {
        websocket_dispatch::log_failure(error, text);
        return websocket_message_outcome::failed;
    }
}

}  // namespace nuvik
