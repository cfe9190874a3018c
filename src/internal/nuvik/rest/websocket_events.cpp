/*
 * Turns the text of one signalling message into a fired event. The text is parsed, its "type" is
 * looked up and a compile-time table of rows is tried in order; the matching row either reads the
 * message into its record and fires it, or drops it. The caller learns the result from the
 * outcome: delivered, dropped, unknown or failed.
 */
#include "internal/nuvik/rest/websocket_events.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <stdexcept>

#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/json/parse.hpp"
#include "internal/nuvik/rest/json/converters.hpp"

namespace nuvik {

namespace {

/// A row whose messages are read into `Record` and fired.
template <class Record>
struct deliver {
    using literal = typename field_info<decltype(Record::type)>::value_type::literal;
};

/// A row whose messages are recognised and dropped.
template <class Literal>
struct drop {
    using literal = Literal;
};

// Chosen by the row's tag type. The record is read completely before it is fired, so a reading
// that throws leaves listeners untouched.
template <class Record>
websocket_message_outcome apply(deliver<Record>, const boost::json::value& message,
                                internal_notifier& notifier) {
    const Record record = value_converter<Record>::deserialize(message);
    notifier.fire(record);
    return websocket_message_outcome::delivered;
}

// The message is not read beyond its "type", so faults in its other members go unnoticed.
template <class Literal>
websocket_message_outcome apply(drop<Literal>, const boost::json::value&, internal_notifier&) {
    return websocket_message_outcome::dropped;
}

/// The rows in the order in which they are tried; the first whose type text matches is applied.
template <class... Rows>
struct dispatch_table {
    static websocket_message_outcome dispatch(const boost::json::value& message,
                                              const boost::json::value& type,
                                              internal_notifier& notifier) {
        // Stays unknown unless a row matches. The fold below stops at the first true:
        // "ConferenceStats" fails five comparisons, matches the sixth row and the rest are not
        // tried.
        websocket_message_outcome outcome = websocket_message_outcome::unknown;
        (try_row<Rows>(message, type, notifier, outcome) || ...);
        return outcome;
    }

    // Returns whether the row matched, not whether anything was delivered: a dropped message also
    // gives true and ends the search.
    template <class Row>
    static bool try_row(const boost::json::value& message, const boost::json::value& type,
                        internal_notifier& notifier, websocket_message_outcome& outcome) {
        if (!(MetaparseStringJsonVerifier<typename Row::literal>() == type)) {
            return false;
        }
        outcome = apply(Row{}, message, notifier);
        return true;
    }
};

using websocket_dispatch = dispatch_table<
    deliver<OfferCreated>, deliver<ParticipantUpdated>, deliver<ParticipantAdded>,
    deliver<ConferenceStatusNotification>, drop<BOOST_METAPARSE_STRING("RenegociationEnded")>,
    drop<BOOST_METAPARSE_STRING("ConferenceStats")>, deliver<HmxsMetricEvent>,
    deliver<VideoForwadedChanged>, deliver<ActiveSpeakerChange>, deliver<ConferenceDestroyedPush>,
    deliver<ConferenceMessageReceived>, deliver<OwnParticipantSwitched>,
    deliver<InvitationReceivedEvent>, deliver<ActiveParticipantsEvent>,
    deliver<ConferenceCreatedNotification>, deliver<ConferenceEndedNotification>,
    deliver<ParticipantJoinedNotification>, deliver<ParticipantLeftNotification>>;

// The result points into the argument, so the message must outlive it. A "type" of null counts as
// present and is returned; only a missing key throws.
const boost::json::value& message_type(const boost::json::value& message) {
    const boost::json::object* object = message.if_object();
    if (object == nullptr) {
        throw std::invalid_argument("not an object");
    }
    const boost::json::value* type = object->if_contains("type");
    if (type == nullptr) {
        throw std::out_of_range("out of range");
    }
    return *type;
}

}  // namespace

websocket_message_outcome handle_websocket_message(const std::string& text,
                                                   internal_notifier& notifier) {
    // Exceptions derived from std::exception, from parsing, the type lookup, reading or firing,
    // end here as failed; others pass to the caller.
    try {
        const boost::json::value message = json_parse(text);
        const boost::json::value& type = message_type(message);
        const websocket_message_outcome outcome =
            websocket_dispatch::dispatch(message, type, notifier);
        if (outcome == websocket_message_outcome::unknown) {
            // Logs just the type, not the message, whose content is unknown at this point.
            NUVIK_LOG_WARNING << "Unknown websocket event: " << boost::json::serialize(type);
        }
        return outcome;
    } catch (const std::exception& error) {
        // An invitation carries its conference access token in "confToken", and an offer its
        // ICE password in "a=ice-pwd"; such a text stays out of the log.
        if (text.find("confToken") != std::string::npos ||
            text.find("a=ice-pwd") != std::string::npos) {
            NUVIK_LOG_ERROR << "Websocket message deserialization error: " << error.what();
        } else {
            // Writes the whole message to the log, so a record that gains another secret member
            // needs its key in the condition above.
            NUVIK_LOG_ERROR << "Websocket message deserialization error: " << error.what()
                            << ", event data: " << text;
        }
        return websocket_message_outcome::failed;
    }
}

}  // namespace nuvik
