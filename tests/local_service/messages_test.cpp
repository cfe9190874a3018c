// The local service's message builders, read back by the library's own readers, so that their
// shapes provably match what the library expects; and the offer fed to the media engine.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "internal/nuvik/rest/handle_response.hpp"
#include "internal/nuvik/rest/messages/conference_replies.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"
#include "json/log_capture.hpp"
#include "local_service/messages.hpp"
#include "media_engine/recording_listeners.hpp"
#include "media_engine/sdp_reader.hpp"
#include "rest/rest_test_support.hpp"

namespace {

namespace json = boost::json;
using namespace nuvik;
using local_service::media_direction;
using local_service::offered_section;
using local_service::service_participant;

/// Every record fired on the internal notifier for the pushes the builders make, as its type
/// and the record written back as JSON.
class push_recorder : public parla_test::notifier_under_test {
public:
    // Subscribes to seven record types. A push decoded as a type left out of this list would leave
    // `types` empty and fail the size check in the test, so a new push builder needs its record
    // added here as well.
    push_recorder() {
        record<OfferCreated, ParticipantAdded, ParticipantUpdated, ConferenceDestroyedPush,
               OwnParticipantSwitched, InvitationReceivedEvent, ActiveSpeakerChange>();
    }

    // `types` and `records` grow together, one entry in each per firing, so the same index in both
    // describes the same push.
    std::vector<std::type_index> types;
    std::vector<json::value> records;

private:
    // The fold over the comma operator adds one handler per type in the pack, from left to right.
    // Each handler captures `this`, so the recorder has to stay where it was constructed for as
    // long as its handlers can run.
    template <class... Records>
    void record() {
        (ids_.push_back(notifier().add_handler<Records>([this](const Records& r) {
            types.emplace_back(typeid(Records));
            records.push_back(parla_test::written(r));
        })),
         ...);
    }

    // Declared after the two lists, so the ids are destroyed before the lists that the handlers
    // write to, and before the base class.
    std::vector<std::unique_ptr<notifier_handler_id_t>> ids_;
};

/// `message` without its empty lists and objects, at every level: the records write none back.
json::value without_empties(const json::value& message) {
    // Emptiness is judged on the member as it came, before the recursion goes into it:
    // {"a":[],"b":1} becomes {"b":1}, while {"a":{"b":[]}} becomes {"a":{}}.
    if (const json::object* object = message.if_object()) {
        json::object kept;
        for (const auto& member : *object) {
            const json::value& value = member.value();
            const bool empty = (value.is_array() && value.get_array().empty()) ||
                               (value.is_object() && value.get_object().empty());
            if (!empty) {
                kept[member.key()] = without_empties(value);
            }
        }
        return kept;
    }
    // Elements are stripped inside but never dropped, so a list keeps its length and order:
    // [[],{"x":[]}] becomes [[],{}].
    if (const json::array* array = message.if_array()) {
        json::array kept;
        for (const auto& element : *array) {
            kept.push_back(without_empties(element));
        }
        return kept;
    }
    // Scalars pass through unchanged, null and the empty string included, so a builder that writes
    // such a member still needs the record to write it back.
    return message;
}

// Each message goes out through the library's websocket reader to the recorder, and the record
// written back as JSON is compared with the message. A member the reader skipped or altered shows
// up as a difference.
TEST(LocalServiceMessages, PushesReadAsTheirRecordsWithoutAnyProblem) {
    service_participant bob;
    bob.id = "bob";
    bob.name = "Bob";
    bob.status = "CONNECTING";
    bob.type = "LISTENER";
    bob.external_id = "bob-external";
    bob.avatar_url = "https://avatars.example.com/bob.png";
    bob.audio = false;
    bob.voice_id = "bob-voice";
    bob.metadata = {{"team", "core"}};

    local_service::offer_created_options closing;
    closing.conference_id = "c1";
    closing.user_id = "me";
    closing.close = true;
    closing.name = "Alice";
    // One default candidate is enough to keep the list in the comparison; an empty list would be
    // stripped from the expected side.
    closing.candidates = {local_service::ice_candidate{}};
    local_service::invitation_options with_token;
    with_token.conference_id = "c2";
    with_token.conf_token = "conference-token";

    // `type` is the record the push has to arrive as. std::type_index has no default constructor,
    // so a case cannot be written without one.
    struct push_case {
        const char* name;
        json::object message;
        std::type_index type;
    };
    // Most builders appear with differing arguments, since an optional part may be written or left
    // out. The participant given as {"u"} sets only its first member, next to Bob, who has many
    // set by hand.
    const push_case cases[] = {
        {"offer", local_service::offer_created(), typeid(OfferCreated)},
        {"offer closing the peer connection", local_service::offer_created(closing),
         typeid(OfferCreated)},
        {"participant added", local_service::participant_added("c1", bob, "weekly"),
         typeid(ParticipantAdded)},
        {"participant updated", local_service::participant_updated("c1", bob),
         typeid(ParticipantUpdated)},
        {"participant with the defaults", local_service::participant_updated("c1", {"u"}),
         typeid(ParticipantUpdated)},
        {"conference destroyed", local_service::conference_destroyed("c1", "weekly"),
         typeid(ConferenceDestroyedPush)},
        {"own participant switched", local_service::own_participant_switched("c1"),
         typeid(OwnParticipantSwitched)},
        {"own participant switched, no session",
         local_service::own_participant_switched("c1", std::nullopt),
         typeid(OwnParticipantSwitched)},
        {"invitation", local_service::invitation_received(), typeid(InvitationReceivedEvent)},
        {"invitation with a token", local_service::invitation_received(with_token),
         typeid(InvitationReceivedEvent)},
        {"active speakers", local_service::active_speaker_change("c1", {"bob", "alice"}),
         typeid(ActiveSpeakerChange)},
    };
    for (const push_case& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh recorder for each case, so that the count of one below speaks of this push
        // alone.
        push_recorder recorder;
        std::vector<std::string> log;
        {
            // The capture covers the call only. Its lines are copied to `log` while it is alive,
            // and the checks run after it has ended.
            parla_test::log_capture capture;
            // The recorder is examined as soon as this returns, so the test relies on the handlers
            // having run within the call.
            EXPECT_EQ(handle_websocket_message(local_service::json_text(each.message),
                                               recorder.notifier()),
                      websocket_message_outcome::delivered);
            log = capture.lines();
        }
        // GoogleTest evaluates the streamed part only when the check fails, so front() is not
        // called on an empty log.
        EXPECT_TRUE(log.empty()) << log.front();
        // An ASSERT, because the next lines index element 0. Its failure ends the whole test, and
        // the cases after this one do not run.
        ASSERT_EQ(recorder.types.size(), 1U);
        EXPECT_EQ(recorder.types[0], each.type);
        // Every member the builder wrote was read as written, and nothing else was there.
        EXPECT_EQ(recorder.records[0], without_empties(each.message))
            << json::serialize(recorder.records[0]);
    }
}

// The round trip above compares a message with what was read from it, so a member the builder
// forgot would be missing on both sides and go unnoticed. Here the JSON itself is examined, with
// each option off and then on.
TEST(LocalServiceMessages, PushesCarryWhatTheyWereGiven) {
    const json::object plain = local_service::offer_created();
    EXPECT_FALSE(plain.contains("state"));
    EXPECT_EQ(plain.at("description").at("type"), "offer");
    local_service::offer_created_options closing;
    closing.close = true;
    EXPECT_EQ(local_service::offer_created(closing).at("state"), "close");

    local_service::invitation_options invitation;
    // Absence needs contains(), as at() throws for a key that is not there.
    EXPECT_FALSE(local_service::invitation_received(invitation).contains("confToken"));
    invitation.conf_token = "t";
    EXPECT_EQ(local_service::invitation_received(invitation).at("confToken"), "t");
}

// Presents a service reply as the library's own response, joined to the headers and target of the
// request it answers. Only the body and status are taken from `reply`; its own headers are not
// passed on. The target matters to the readers: the refused conference token below is expected to
// name "c1", an id the test gives nowhere but in the path.
nuvik::response reply_to(const local_service::reply& reply, std::string target) {
    return nuvik::response(reply.body, static_cast<std::int32_t>(reply.status),
                           {{"Authorization", "Bearer access"},
                            {"X-Token", "user-token"},
                            {"X-conf-access-token", "cat"}},
                           std::move(target));
}

/// An optional member as the optional it is, so that an empty one compares equal to nothing.
template <class T>
const std::optional<T>& as_optional(const std::optional<T>& member) {
    // Deduction also accepts a type derived from std::optional and binds to its base. The result
    // refers to the argument, so for a member of a temporary, as in read("1234").pinCode, it holds
    // only until the end of that full expression.
    return member;
}

// Builds the join reply from `options`, serializes it and reads it back as the library would. The
// conference id in the path comes from the same options as the body, so the two agree for every
// case.
JoinConferenceResponse read_join(const local_service::join_reply_options& options) {
    parla_test::notifier_under_test under_test;
    return handle_response<JoinConferenceResponse>(
        reply_to(local_service::json_reply(local_service::join_reply(options)),
                 "/v1/conferences/" + options.conference_id + "/join"),
        under_test.notifier());
}

// Each set of options departs from the defaults in one respect or two, and the table says which
// optional members the reader should then find. What no case changes is checked against fixed
// values.
TEST(LocalServiceMessages, JoinRepliesReadWithoutAnyProblem) {
    service_participant bob;
    bob.id = "bob";
    bob.name = "Bob";
    bob.external_id = "bob-external";
    bob.metadata = {{"team", "core"}};

    local_service::join_reply_options plain;
    local_service::join_reply_options other_id;
    other_id.conference_id = "another";
    local_service::join_reply_options without_offer;
    // Dropping the offer should leave the reply without a description at all, not with an empty
    // one. The candidates are cleared along with it.
    without_offer.offer.reset();
    without_offer.candidates.clear();
    local_service::join_reply_options hmx;
    hmx.velto_voice = true;
    // Bob is added in this case, and the participant checks at the end of the test are written for
    // him.
    hmx.participants = {bob};
    local_service::join_reply_options not_hmx;
    // False is not the same as unset: the reader has to give false_ here, and an empty optional
    // where the option was never set.
    not_hmx.velto_voice = false;
    local_service::join_reply_options styled;
    styled.spatial_audio_style = "shared";
    styled.state = "close";

    // The options are held by reference, so the locals above must outlive the table. An empty
    // optional in the last three fields means that the member should be absent from what was read.
    struct join_case {
        const char* name;
        const local_service::join_reply_options& options;
        bool described;
        std::optional<BooleanEnum> velto_voice;
        std::optional<zarvo::parla::spatial_audio_style> style;
        std::optional<PeerConnectionState> state;
    };
    const join_case cases[] = {
        {"plain", plain, true, {}, {}, {}},
        {"another id", other_id, true, {}, {}, {}},
        {"no description", without_offer, false, {}, {}, {}},
        {"HMX", hmx, true, BooleanEnum::true_, {}, {}},
        {"veltoVoice false", not_hmx, true, BooleanEnum::false_, {}, {}},
        {"a style and a closing state",
         styled,
         true,
         {},
         zarvo::parla::spatial_audio_style::shared,
         PeerConnectionState::close},
    };
    for (const join_case& each : cases) {
        SCOPED_TRACE(each.name);
        parla_test::log_capture capture;
        // Read while the capture is active, so that any complaint by the reader about the shape of
        // the reply is caught by the next line.
        const JoinConferenceResponse reply = read_join(each.options);
        EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();

        EXPECT_EQ(reply.conferenceId, each.options.conference_id);
        EXPECT_EQ(reply.conferenceAlias, each.options.conference_alias);
        // No case touches these four settings, so one expected value serves them all. A change to
        // the builder's defaults has to be repeated here.
        EXPECT_EQ(reply.quality, Quality::high);
        EXPECT_EQ(reply.recordingStatus, RecordingStatus::not_recording);
        EXPECT_EQ(reply.conferenceType, ConferenceType::standard);
        EXPECT_EQ(reply.vfs.defaultMaxVideoForwarded, 4);
        EXPECT_EQ(as_optional(reply.metadata.veltoVoice), each.velto_voice);
        EXPECT_EQ(as_optional(reply.metadata.spatialAudioStyle), each.style);
        EXPECT_EQ(as_optional(reply.state), each.state);
        // Ends the test on a mismatch, because both the description and the offer are dereferenced
        // below. The case without an offer has nothing to dereference and skips that block.
        ASSERT_EQ(reply.description.has_value(), each.described);
        if (each.described) {
            EXPECT_EQ(reply.description->type, "offer");
            EXPECT_EQ(reply.description->sdp, *each.options.offer);
        }
        // Candidates are compared by number only; their contents are not looked at here.
        EXPECT_EQ(reply.candidates.size(), each.options.candidates.size());
        ASSERT_EQ(reply.participants.size(), each.options.participants.size());
        for (const AbstractParticipant& participant : reply.participants) {
            EXPECT_EQ(participant.conference_id, each.options.conference_id);
            EXPECT_EQ(participant.participant_id, "bob");
            // Bob sets neither a status nor a type in this test, so on_air and user are what the
            // defaults of service_participant read as.
            EXPECT_EQ(participant.status, zarvo::parla::participant_status::on_air);
            EXPECT_EQ(participant.participantType, zarvo::parla::participant_type::user);
            EXPECT_EQ(as_optional(participant.externalId),
                      std::optional<std::string>("bob-external"));
            EXPECT_EQ(participant.metadata.at("team"), "core");
        }
    }
}

// Three refusals go through the readers in turn, sharing one recorder. The counts after each step
// therefore add up, and the last one shows that an ordinary error adds nothing.
TEST(LocalServiceMessages, ErrorRepliesGiveTheRefusalsTheyStandFor) {
    parla_test::refused_token_recorder recorder;
    // Holds the log during the refusals; the captured lines are not examined in this test.
    parla_test::log_capture quiet;

    // If nothing is thrown, ADD_FAILURE reports it. An exception of some other type passes this
    // handler and fails the test through GoogleTest.
    try {
        static_cast<void>(handle_response<JoinConferenceResponse>(
            reply_to(local_service::invalid_cat_reply("Refused"), "/v1/conferences/c1/join"),
            recorder.notifier()));
        ADD_FAILURE() << "no exception";
    } catch (const nuvik::invalid_cat_exception& refused) {
        // The caller gave only the description. The status, code and reason are the builder's own,
        // and they have to be the combination that the reader turns into this exception type.
        EXPECT_EQ(refused.status(), 403);
        EXPECT_EQ(refused.error_code(), 111);
        EXPECT_EQ(refused.reason(), "INVALID_CONFERENCE_ACCESS_TOKEN");
        EXPECT_EQ(refused.description(), "Refused");
        EXPECT_EQ(refused.conference_id(), "c1");
    }
    // One refused conference token has been announced on the notifier, besides the exception
    // thrown.
    EXPECT_EQ(recorder.cats.size(), 1U);

    try {
        handle_status_response(reply_to(local_service::invalid_token_reply(), "/v1/session/logout"),
                               recorder.notifier());
        ADD_FAILURE() << "no exception";
    } catch (const nuvik::invalid_token_exception& refused) {
        EXPECT_EQ(refused.status(), 401);
        EXPECT_EQ(refused.error_code(), 89);
        EXPECT_EQ(refused.reason(), "INVALID_TOKEN");
        EXPECT_EQ(refused.description(), "Invalid token");
    }
    EXPECT_EQ(recorder.tokens.size(), 1U);

    try {
        // All four values are the caller's here and should come out of the exception unchanged:
        // 404, 7, the reason and the description.
        handle_status_response(
            reply_to(local_service::error_reply(404, 7, "NOT_FOUND", "No such conference"),
                     "/v1/conferences/c1/leave"),
            recorder.notifier());
        ADD_FAILURE() << "no exception";
    } catch (const zarvo::parla::restapi_exception& refused) {
        EXPECT_EQ(refused.status(), 404);
        EXPECT_EQ(refused.error_code(), 7);
        EXPECT_EQ(refused.reason(), "NOT_FOUND");
        EXPECT_EQ(refused.description(), "No such conference");
    }
    // One event from each of the two token refusals. The 404 raised its exception without
    // announcing a refused token, so the total stays at 2.
    EXPECT_EQ(recorder.events(), 2U);
}

TEST(LocalServiceMessages, InvitationRepliesRead) {
    parla_test::notifier_under_test under_test;
    parla_test::log_capture capture;
    // Both readings share the notifier and the capture, so the single log check at the end covers
    // the reply with a PIN and the one without.
    const auto read = [&](const std::optional<std::string>& pin) {
        return handle_response<ReserveSlotResponse>(
            reply_to(local_service::json_reply(local_service::reserve_slot_response(pin)),
                     "/v1/conferences/c1/invite"),
            under_test.notifier());
    };
    EXPECT_EQ(as_optional(read("1234").pinCode), std::optional<std::string>("1234"));
    EXPECT_FALSE(read(std::nullopt).pinCode.has_value());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LocalServiceMessages, MediaRepliesReadWithoutAnyProblem) {
    // With no options set the body is exactly an empty object: unset members are left out, not
    // written as null.
    EXPECT_EQ(local_service::json_text(local_service::media_reply()), "{}");

    local_service::media_reply_options renegotiating;
    renegotiating.user_id = "local-user";
    // The braces fill the offer options by position, so this line depends on the order of the
    // members in that struct.
    renegotiating.offer = local_service::sdp_offer({local_service::sections_of("bob"), 2});
    // Copied after the user and the offer are set, so that the two cases differ in `state` alone.
    local_service::media_reply_options closing = renegotiating;
    closing.state = "close";

    struct media_case {
        const char* name;
        const local_service::media_reply_options& options;
        std::optional<PeerConnectionState> state;
    };
    const local_service::media_reply_options nothing;
    const media_case cases[] = {
        {"nothing to negotiate", nothing, {}},
        {"a new offer", renegotiating, {}},
        {"a new offer on a new peer connection", closing, PeerConnectionState::close},
    };
    for (const media_case& each : cases) {
        SCOPED_TRACE(each.name);
        parla_test::notifier_under_test under_test;
        parla_test::log_capture capture;
        const StartStopMediaResponse reply = handle_response<StartStopMediaResponse>(
            reply_to(local_service::json_reply(local_service::media_reply(each.options)),
                     "/v1/conferences/c1/media/local-user/start"),
            under_test.notifier());
        EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
        // The path names local-user in every case, yet the empty reply has to read as having no
        // user: the id comes from the body, not from the target.
        EXPECT_EQ(as_optional(reply.user_id), each.options.user_id);
        EXPECT_EQ(as_optional(reply.state), each.state);
        // Compared as present or absent first, so that the offer is dereferenced only where both
        // sides have one.
        ASSERT_EQ(reply.description.has_value(), each.options.offer.has_value());
        if (reply.description) {
            EXPECT_EQ(reply.description->type, "offer");
            EXPECT_EQ(reply.description->sdp, *each.options.offer);
        }
    }
}

TEST(LocalServiceMessages, AnOversizedReplyIsJustPastTheLimitAndStillWellFormed) {
    // The size of a body padded with one character. If the plain reply has n characters, the empty
    // padding member adds 13, and sizeof also counts the terminating zero, giving n + 14.
    const std::size_t plain =
        local_service::json_text(local_service::join_reply()).size() + sizeof(R"(,"padding":"")");
    // Around the point where padding starts to count: 0 and plain - 1 are passed with one padding
    // character at most, while plain needs a second one. The last length is the library's real
    // limit.
    const std::size_t lengths[] = {0, plain - 1, plain, local_service::library_reply_body_limit};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const local_service::reply reply =
            local_service::oversized_reply(local_service::join_reply(), length);
        EXPECT_EQ(reply.status, 200U);
        // Together the two bounds fix the size. For length = plain - 1 the body must be exactly
        // plain characters, and for length = plain exactly plain + 1. For 0 the reply is already
        // longer, so only the cost of the padding member is bounded.
        EXPECT_GT(reply.body.size(), length);
        EXPECT_LE(reply.body.size(), std::max(length + 1, plain)) << "no more than needed";
        // parse() throws on malformed text, so getting past this line shows that the body is whole
        // JSON. With the padding removed, what is left must equal a newly built join reply; the
        // order of members does not count.
        json::object read = json::parse(reply.body).as_object();
        EXPECT_TRUE(read.erase("padding"));
        EXPECT_EQ(read, local_service::join_reply());
    }
}

TEST(LocalServiceMessages, JsonRepliesAreMarkedAsJson) {
    const local_service::reply reply = local_service::json_reply(json::object{{"a", 1}}, 201);
    EXPECT_EQ(reply.status, 201U);
    EXPECT_EQ(reply.body, R"({"a":1})");
    // The whole list is compared, so a further header would fail the test just as a missing one
    // would.
    const local_service::header_list expected = {{"Content-Type", "application/json"}};
    EXPECT_EQ(reply.headers, expected);
}

namespace internal = zarvo::parla::internal;
namespace engine_testing = zarvo::parla::internal::testing;

/// The media engine over its recording listeners, as the library drives it for one offer.
class OfferInTheEngine : public ::testing::Test {
protected:
    // The engine needs the core, and the core needs the device listeners, hence the order. The
    // reset comes first, to start without engines left from an earlier test, and the id is taken
    // right after creation, while the newest live engine is this one.
    void SetUp() override {
        engine_testing::reset();
        core = internal::media_engine_base::create(devices, zarvo::parla::log_level::off, {});
        engine = internal::media_engine::create(core, session, "local-user", true, true);
        engine_id = engine_testing::live_engines().back();
    }

    // The engine goes before the core it was created on, and the shared testing state is cleared
    // once both are gone. The recorders are members, so they are still alive throughout.
    void TearDown() override {
        engine.reset();
        core.reset();
        engine_testing::reset();
    }

    /// The answer to `offer`, after its candidates, sending audio and video.
    std::string answer(const std::string& offer,
                       const std::vector<local_service::ice_candidate>& candidates) {
        // The calls build on one another: a connection to hold the offer, the offer itself, the
        // local media, the candidates, and the answer last. The directions in the answer depend on
        // both the offer and the local media, so neither can be set after it.
        engine->create_peer_connection(false);
        engine->set_remote_description(0, "offer", offer);
        engine->set_local_media(true, true);
        std::vector<internal::ice_candidate> given;
        for (const auto& each : candidates) {
            // The service and the engine have separate candidate types; this copies the three
            // fields across by position.
            given.push_back({each.mid, each.mline_index, each.sdp});
        }
        engine->add_ice_candidates(given);
        return engine->create_answer();
    }

    /// The remote tracks reported so far, as "<kind> <participant> <track>".
    std::vector<std::string> tracks() const {
        // Grouped by kind, not by time: the audio tracks come first even if a video track was
        // reported earlier. Expected lists must be written in that order.
        std::vector<std::string> out;
        for (const auto& each : session.of<zarvo::parla::audio_track_added>()) {
            out.push_back("audio " + each.participant_id + " " + each.track_id);
        }
        for (const auto& each : session.of<zarvo::parla::video_track_added>()) {
            out.push_back("video " + each.participant_id + " " + each.track_id);
        }
        return out;
    }

    // The recorders are declared before the core and the engine that report to them, and so are
    // destroyed after them.
    media_engine_test::device_recorder devices;
    media_engine_test::session_recorder session;
    std::shared_ptr<internal::media_engine_base> core;
    std::unique_ptr<internal::media_engine> engine;
    std::uint64_t engine_id = 0;
};

TEST_F(OfferInTheEngine, TheDefaultOfferGivesTheRemoteParticipantsAudioAndVideo) {
    const local_service::join_reply_options reply;
    const std::string text = answer(*reply.offer, reply.candidates);
    // tracks() shows only what has been recorded so far, so the wait has to come before it.
    ASSERT_TRUE(session.wait_for(3));  // created, then the two tracks
    EXPECT_EQ(tracks(),
              (std::vector<std::string>{"audio remote-participant remote-participant-audio",
                                        "video remote-participant remote-participant-video"}));

    const media_engine_test::description answered = media_engine_test::read_description(text);
    ASSERT_EQ(answered.sections.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        // Each section's mid is its index, and the answer keeps the sections in the order of the
        // offer.
        EXPECT_EQ(answered.sections[i].attribute("mid"), std::to_string(i));
        EXPECT_EQ(answered.sections[i].port, "9") << "accepted";
        EXPECT_EQ(answered.sections[i].direction(), "sendrecv");
    }
    EXPECT_NE(std::find(answered.session_attributes.begin(), answered.session_attributes.end(),
                        "group:BUNDLE 0 1"),
              answered.session_attributes.end());
    // Looks at what the engine took in, not at what it answered: two sections from the offer, and
    // the one candidate of the default reply.
    const auto state = engine_testing::engine_state(engine_id);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->remote_sections, 2U);
    EXPECT_EQ(state->remote_candidates, 1U);
}

TEST_F(OfferInTheEngine, SectionsGiveTracksOnlyWhereTheServiceSends) {
    local_service::sdp_offer_options options;
    // Five sections, one for each way of sending or not. Alice sends and gets the default track
    // name, her id followed by the kind; Bob sends under a name of his own. Carol only receives,
    // Dave's section is disabled and the last is inactive, so those three give no track. With the
    // creation event that makes the three events awaited below.
    options.sections = {
        {"audio", media_direction::sendonly, "alice", {}, true},
        {"video", media_direction::sendrecv, "bob", "bob-camera", true},
        {"audio", media_direction::recvonly, "carol", {}, true},
        {"video", media_direction::sendrecv, "dave", {}, false},
        {"video", media_direction::inactive, "", {}, true},
    };
    options.version = 3;
    const std::string text = answer(local_service::sdp_offer(options), {});
    ASSERT_TRUE(session.wait_for(3));
    EXPECT_EQ(tracks(),
              (std::vector<std::string>{"audio alice alice-audio", "video bob bob-camera"}));

    const media_engine_test::description answered = media_engine_test::read_description(text);
    ASSERT_EQ(answered.sections.size(), 5U);
    // The answer mirrors the offer: sendonly becomes recvonly, recvonly becomes sendonly, and
    // sendrecv stays. Dave's disabled section and the inactive one both answer inactive and are
    // told apart by the port, where 0 means refused and 9 accepted.
    const char* const directions[] = {"recvonly", "sendrecv", "sendonly", "inactive", "inactive"};
    const char* const ports[] = {"9", "9", "9", "0", "9"};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answered.sections[i].attribute("mid"), std::to_string(i));
        EXPECT_EQ(answered.sections[i].direction(), directions[i]);
        EXPECT_EQ(answered.sections[i].port, ports[i]);
    }
    // The mids are not renumbered: section 3 is missing from the group, and the inactive section 4
    // is still in it.
    EXPECT_NE(std::find(answered.session_attributes.begin(), answered.session_attributes.end(),
                        "group:BUNDLE 0 1 2 4"),
              answered.session_attributes.end())
        << "the disabled section leaves the group";
}

TEST(LocalServiceMessages, TheOfferIsWellFormedSdp) {
    local_service::sdp_offer_options options;
    options.version = 7;
    const std::string text = local_service::sdp_offer(options);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with the version line.
    EXPECT_EQ(text.rfind("v=0\r\n", 0), 0U);
    const media_engine_test::description offer = media_engine_test::read_description(text);
    // The version option, 7, lands in the third field, after the user name and the session id. The
    // session id is a constant, so successive offers can differ here by version alone.
    EXPECT_EQ(offer.origin, "- 3141592653589793 7 IN IP4 127.0.0.1");
    ASSERT_EQ(offer.sections.size(), 2U);
    EXPECT_EQ(offer.sections[0].attribute("ice-pwd"), options.ice_pwd);
    // An msid is the participant id and the track id with a space between them, which is how the
    // engine tests above get both for a track.
    EXPECT_EQ(offer.sections[1].attribute("msid"), "remote-participant remote-participant-video");
}

}  // namespace
