#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_service/conference_pushes.hpp"
#include "local_service/messages.hpp"
#include "local_service/records.hpp"
#include "local_service/route.hpp"

namespace local_service {

class server;

/// The calls that the scripted conference service answers, by method and target ("<c>" a
/// conference id, "<u>" a user or participant id, "<t>" a time):
enum class scripted_call {
    create,                   // POST /v1/conferences/create
    demo,                     // GET  /v1/conferences/demo
    join,                     // POST /v1/conferences/<c>/join
    answer,                   // POST /v1/conferences/<c>/answer/<u>
    candidates,               // POST /v1/conferences/<c>/candidates/<u>
    media_start,              // POST /v1/conferences/<c>/media/<u>/start
    media_stop,               // POST /v1/conferences/<c>/media/<u>/stop
    leave,                    // POST /v1/conferences/<c>/leave
    error,                    // POST /v1/conferences/<c>/error
    send,                     // POST /v1/conferences/<c>/send
    audio_update,             // POST /v1/conferences/<c>/audio/<u>/update
    audio_processing,         // POST /v1/conferences/<c>/audio/<u>/processing
    decline,                  // POST /v1/conferences/<c>/decline
    invite,                   // POST /v1/conferences/<c>/invite
    subscribe,                // POST /v1/subscriptions
    unsubscribe,              // DELETE /v1/subscriptions
    telemetry_configuration,  // GET  /v1/telemetry/metrics/configuration
    device_report,            // PUT  /v1/telemetry/metrics/device/users/<u>/timestamp/<t>
    webrtc_statistics,        // POST /v1/telemetry/metrics/webrtc/conferences/<c>/users/<u>
    hmx_dump,  // PUT  /v1/telemetry/metrics/hmx/conferences/<c>/users/<u>/timestamp/<t>
};

/// One request that reached the script, with what its target names.
struct scripted_request {
    scripted_call call = scripted_call::create;
    /// The target's conference id, percent-decoded; empty when the target names none.
    std::string conference_id;
    /// The target's user or participant id, percent-decoded; empty when it names none.
    std::string user_id;
    /// The target's time, as written; empty when it names none.
    std::string timestamp;
    /// The request as the service received it.
    recorded_request request;
    /// Answered by a test's handler (`conference_script::replace`) rather than by the script.
    bool replaced = false;
    /// The status it was answered with.
    unsigned status = 0;
};

/// A conference the script keeps.
struct scripted_conference {
    enum class origin {
        create,  // POST "/v1/conferences/create"
        demo,    // the service's demo conference
        join,    // a join of an id the script did not know
    };
    std::string id;
    std::string alias;
    origin made_by = origin::create;
    /// From the creation's "params", for the "metadata" of the join replies.
    std::optional<bool> velto_voice;
    std::optional<std::string> spatial_audio_style;
    /// Joins the script answered.
    std::size_t joins = 0;
};

/// Messages the script pushed on a client's WebSocket.
struct scripted_push {
    std::string conference_id;
    /// The upgrade target of the sessions it went to ("/v2/session?Token=<user token>"), or
    /// empty when it went to every open session.
    std::string websocket_target;
    std::string message;
    /// How many sessions it reached.
    std::size_t sessions = 0;
};

/// Builds a reply in place of the script's own; runs on the service's thread.
using scripted_handler = std::function<reply(const scripted_request&)>;

struct conference_script_options {
    /// The second participant, who joins every conference once the user's join is answered.
    /// Its tracks are in every offer (stream id: its id); it is pushed as added with status
    /// "CONNECTING", then as updated with the status given here.
    service_participant participant = {"scripted-participant", "ON_AIR", "USER",
                                       "Scripted Participant"};
    /// The replies to the telemetry configuration GET, in turn; the last one answers every later
    /// GET. By default every kind of telemetry is on, sampling every second with batch 1, and
    /// the configuration is never fetched again (ttl 0).
    std::vector<reply> telemetry_configurations = {json_reply(telemetry_configuration())};
    /// "veltoVoice" in the "metadata" of every join reply ("true" marks an HMX conference). When
    /// empty, each conference's own flag, the "veltoVoice" of its creation's "params"; none for
    /// conferences not made by a creation.
    std::optional<bool> velto_voice;
    /// The invitation to a second conference pushed after the participant; its "userId" is the
    /// user who answered.
    invitation_options invitation = second_conference_invitation();
    /// What the participant says, in a "ConferenceMessageReceived", after each `/send`.
    std::string message = "Hello from the scripted participant";
    /// The "a=ice-pwd" of the offers. When not empty, each offer's is this text, "-" and the
    /// offer's number in the script's order (from 1), so that no two offers share one; when
    /// empty, every offer has the one of `sdp_offer_options`.
    std::string offer_ice_password;

    static invitation_options second_conference_invitation() {
        invitation_options made;
        made.conference_id = "invited-conference";
        made.conference_alias = "invited";
        made.inviter_id = "scripted-participant";
        made.inviter_name = std::string("Scripted Participant");
        made.conf_token = std::string("invited-conference-token");
        return made;
    }
};

/// A scripted conference service on a `server`, over the routes of a client's session
/// (`add_session_routes`), as `parla_local_service --mode conference` serves it. It keeps its
/// conferences and answers:
///   - create: a conference for the body's "alias" (a new id "conference-<n>"; the alias is the
///     id when none is given), the same conference again for an alias it knows ("isNew" false);
///   - demo: its one demo conference, "demo-conference" with alias "demo";
///   - join of any id, an unknown one making that conference: a "JoinConferenceResponse" with
///     the conference's id and alias, an offer with an audio and a video section that carry
///     the participant's tracks, one candidate for the first section, and the spatial audio
///     style of the creation's "params", else "individual";
///   - media start and stop: a new offer for the user (its version counted up), the same
///     sections, so whichever media the client now sends are answered; for the scripted
///     participant (remote audio in an HMX conference) only its "user_id", no offer;
///   - invite: a "ReserveSlotResponse" without a pin code (`invite_reply`); decline: 200
///     (`decline_reply`); invitation_routes.hpp has the other answers a test may `replace` in;
///   - with `velto_voice` true, join replies of an HMX conference;
///   - every other conference call and the telemetry uploads: 200 with no body;
///   - the telemetry configuration: the replies of the options, in turn.
/// Once the reply to the first answer after a join has been written, it pushes on the WebSocket
/// of the session that joined (the one whose "Token" is the join's "X-Token"; every open session
/// when the requests carry none): `ParticipantAdded` and then `ParticipantUpdated` for the
/// participant, "ActiveSpeakerChangeEvent" with [participant, user] and then [user,
/// participant] (the user: the answer's user id), then the options' invitation to a second
/// conference. After a `/send` it pushes the participant's `ConferenceMessageReceived`.
///
/// POST and DELETE "/v1/subscriptions" (200) add and remove the "conferenceAlias"es of their
/// body for the requesting session. Each subscribed session gets, for its aliases: a
/// "ConferenceStatusNotification" once its subscription is answered; a
/// "ConferenceCreatedNotification" after a creation that made the conference; a
/// "ParticipantJoinedNotification" and an "ActiveParticipantsEvent" after a join's first
/// answer; a "ParticipantLeftNotification" and a "ConferenceEndedNotification" after a leave.
///
/// A test replaces any single call with `replace`; a route added to the server afterwards for
/// an exact target (say "/v1/conferences/c1/join") wins over the script for that target alone,
/// and the script does not see its requests. Every operation may be called from any thread. The
/// routes stay installed, and keep their records, when the script object goes.
class conference_script {
public:
    /// Installs the session routes and the script's routes on `service`, which must outlive
    /// every request the routes answer (it does: it owns them).
    explicit conference_script(server& service, conference_script_options options = {});
    ~conference_script();

    conference_script(const conference_script&) = delete;
    conference_script& operator=(const conference_script&) = delete;

    /// The next `times` requests of `call` (a negative count: every one until `restore`) are
    /// answered by `handler` or with `answer`, and the script does nothing else for them: no
    /// conference is made or changed, nothing is pushed. A later replacement of the same call
    /// takes the place of the earlier one.
    void replace(scripted_call call, scripted_handler handler, int times = -1);
    void replace(scripted_call call, reply answer, int times = -1);
    /// The script answers `call` again.
    void restore(scripted_call call);

    /// Every request that reached the script, in order, each recorded as its reply is chosen.
    std::vector<scripted_request> calls() const;
    /// Waits until `condition` holds for the calls; false on timeout.
    bool wait_for_calls(const std::function<bool(const std::vector<scripted_request>&)>& condition,
                        std::chrono::milliseconds timeout) const;
    /// Waits until `count` requests of `call` have been answered; false on timeout.
    bool wait_for(scripted_call call, std::size_t count, std::chrono::milliseconds timeout) const;
    /// The conferences it knows, in the order it came to know them.
    std::vector<scripted_conference> conferences() const;
    /// What it pushed, in order.
    std::vector<scripted_push> pushes() const;
    /// Drops the records of `calls` and `pushes`, so that a long run keeps the script's memory
    /// flat; the conferences it knows stay.
    void forget_records();
    bool wait_for_pushes(std::size_t count, std::chrono::milliseconds timeout) const;
    /// Pushes `message` (built with messages.hpp or conference_pushes.hpp) on the WebSocket of
    /// the session whose user token is `user_token`, or of every open session when it is empty,
    /// and records it among `pushes` under `conference_id`. How many sessions it reached.
    std::size_t push(const std::string& conference_id, const boost::json::object& message,
                     const std::string& user_token = {});

private:
    class state;
    const std::shared_ptr<state> state_;
};

/// The offer the script makes: an audio and a video section, both sent and received, carrying
/// `participant`'s tracks, at session version `version`, with `ice_password` as its
/// "a=ice-pwd" (the one of `sdp_offer_options` when empty).
std::string scripted_offer(const std::string& participant, std::uint64_t version = 1,
                           const std::string& ice_password = {});

}  // namespace local_service
