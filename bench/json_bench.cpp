// Reading a join reply and a participant push through the converters, against parsing the same
// text with Boost.JSON and extracting the same fields by hand into the same records.

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "json/sample_records.hpp"
#include "support/ratio_report.hpp"

namespace {

using namespace parla_sample;
using string_map = std::unordered_map<std::string, std::string>;

// Hand-written extraction: what a reader without the framework would write, with the same kind
// checks and the same values for missing members, but no diagnostics.

std::string_view text_of(const boost::json::object& object, std::string_view key) {
    // A missing member and one of another kind are treated alike: both fall through to the empty
    // view, so a caller cannot tell them from a member holding "".
    const boost::json::value* value = object.if_contains(key);
    if (value != nullptr && value->is_string()) {
        const boost::json::string& text = value->get_string();
        // The view points into the parsed document and holds no copy, so it must not outlive that
        // document. Within these readers it is only compared or copied at once.
        return {text.data(), text.size()};
    }
    return {};
}

std::string string_of(const boost::json::object& object, std::string_view key) {
    return std::string(text_of(object, key));
}

// Unlike string_of, this keeps absence apart from emptiness: "" gives an engaged empty string,
// while a missing member, null or a number gives nullopt.
std::optional<std::string> optional_string_of(const boost::json::object& object,
                                              std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value != nullptr && value->is_string()) {
        return std::string(value->get_string());
    }
    return std::nullopt;
}

std::optional<bool> optional_bool_of(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value != nullptr && value->is_bool()) {
        return value->get_bool();
    }
    return std::nullopt;
}

// Boost.JSON's parser stores an integer as int64 when it fits and as uint64 only above that range,
// so 5 takes the first branch. A number written with a fraction, such as 5.0, is stored as a
// double and reads as 0.
long long integer_of(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (value != nullptr && value->is_int64()) {
        return value->get_int64();
    }
    if (value != nullptr && value->is_uint64()) {
        return static_cast<long long>(value->get_uint64());
    }
    return 0;
}

// Scans the enum's text table from the start and takes the first row whose text is equal, case
// included. Missing members, non-strings and unknown texts normally end at Enum{}, the enumerator
// value zero, so an unknown text raises no error.
template <class Enum>
Enum enum_of(const boost::json::object& object, std::string_view key) {
    const std::string_view text = text_of(object, key);
    for (const auto& row : nuvik::EnumStringMap<Enum>::map) {
        if (text == row.text) {
            return row.value;
        }
    }
    return Enum{};
}

// Keeps only the string members: {"a": "x", "b": 1} gives a single entry, a to x. Keys and values
// are copied, so the map does not depend on the document.
string_map map_of(const boost::json::object& object, std::string_view key) {
    string_map out;
    const boost::json::value* value = object.if_contains(key);
    if (value != nullptr && value->is_object()) {
        for (const auto& member : value->get_object()) {
            if (member.value().is_string()) {
                out.emplace(std::string(member.key()), std::string(member.value().get_string()));
            }
        }
    }
    return out;
}

// Returns a pointer into the document, or null when the member is missing or of another kind.
// Callers test it in an if, so such a member leaves their part of the record as it was
// constructed.
const boost::json::object* object_of(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr && value->is_object() ? &value->get_object() : nullptr;
}

const boost::json::array* array_of(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    return value != nullptr && value->is_array() ? &value->get_array() : nullptr;
}

Description description_of(const boost::json::object& object) {
    Description description;
    description.type = string_of(object, "type");
    description.oid = string_of(object, "oid");
    description.sdp = string_of(object, "sdp");
    return description;
}

// Builds the record from an already parsed document, copying each text it keeps, so the document
// may be destroyed as soon as this returns. A root that is not an object makes as_object throw.
JoinConferenceResponse extract_join_reply(const boost::json::value& document) {
    const boost::json::object& object = document.as_object();
    JoinConferenceResponse reply;
    // The type is checked before anything is extracted. A missing type reads as an empty view, so
    // it is refused just like a wrong one.
    if (text_of(object, "type") != "JoinConferenceResponse") {
        throw std::runtime_error("not a join reply");
    }
    reply.conferenceId = string_of(object, "conferenceId");
    reply.conferenceAlias = string_of(object, "conferenceAlias");
    if (const boost::json::array* participants = array_of(object, "participants")) {
        // The final size is known from the array, so reserving avoids reallocating and moving the
        // participants while they are added.
        reply.participants.reserve(participants->size());
        for (const boost::json::value& element : *participants) {
            AbstractParticipant participant;
            // An element that is not an object skips the extraction but is still pushed below as a
            // default participant, so the record has as many entries as the array.
            if (const boost::json::object* p = element.if_object()) {
                participant.conference_id = string_of(*p, "conference_id");
                participant.participant_id = string_of(*p, "participant_id");
                participant.participantType =
                    enum_of<zarvo::parla::participant_type>(*p, "participantType");
                participant.status = enum_of<zarvo::parla::participant_status>(*p, "status");
                participant.externalId = optional_string_of(*p, "externalId");
                participant.name = string_of(*p, "name");
                participant.avatarUrl = optional_string_of(*p, "avatarUrl");
                participant.metadata = map_of(*p, "metadata");
            }
            reply.participants.push_back(std::move(participant));
        }
    }
    reply.quality = enum_of<nuvik::Quality>(object, "quality");
    reply.recordingStatus = enum_of<nuvik::RecordingStatus>(object, "recordingStatus");
    reply.recordingUser = optional_string_of(object, "recordingUser");
    reply.startRecordTimestamp = integer_of(object, "startRecordTimestamp");
    reply.conferenceType = enum_of<nuvik::ConferenceType>(object, "conferenceType");
    if (const boost::json::object* metadata = object_of(object, "metadata")) {
        // The presence check matters because enum_of returns Enum{} for a missing member, and
        // assigning that would overwrite what the record was constructed with. A member that is
        // present with an unknown text is still assigned Enum{}.
        if (metadata->contains("veltoVoice")) {
            reply.metadata.veltoVoice = enum_of<nuvik::BooleanEnum>(*metadata, "veltoVoice");
        }
        if (metadata->contains("spatialAudioStyle")) {
            reply.metadata.spatialAudioStyle =
                enum_of<zarvo::parla::spatial_audio_style>(*metadata, "spatialAudioStyle");
        }
    }
    if (const boost::json::object* description = object_of(object, "description")) {
        reply.description = description_of(*description);
    }
    if (const boost::json::array* candidates = array_of(object, "candidates")) {
        reply.candidates.reserve(candidates->size());
        for (const boost::json::value& element : *candidates) {
            Candidate candidate;
            if (const boost::json::object* c = element.if_object()) {
                candidate.mid = string_of(*c, "mid");
                // integer_of yields a long long, so the index is narrowed explicitly; when the
                // member is missing it becomes 0.
                candidate.mline_index = static_cast<int>(integer_of(*c, "mline_index"));
                candidate.sdp = string_of(*c, "sdp");
            }
            reply.candidates.push_back(std::move(candidate));
        }
    }
    if (const boost::json::object* vfs = object_of(object, "vfs")) {
        reply.vfs.defaultMaxVideoForwarded =
            static_cast<int>(integer_of(*vfs, "defaultMaxVideoForwarded"));
    }
    if (const boost::json::object* wasm = object_of(object, "wasm")) {
        // The emplace runs whenever the wasm object is present, so {"wasm": {}} still yields a
        // wasm record, with enabled false. Without the object, nothing is emplaced.
        reply.wasm.emplace().enabled = optional_bool_of(*wasm, "enabled").value_or(false);
    }
    // Guarded by presence for the same reason as the metadata enums: without the check a missing
    // state would be recorded as the enum's zero value.
    if (object.contains("state")) {
        reply.state = enum_of<nuvik::PeerConnectionState>(object, "state");
    }
    return reply;
}

// Follows the same pattern as the join reply, but over a flat message: apart from the metadata
// map, each field is read straight from the root object.
ParticipantUpdated extract_participant_push(const boost::json::value& document) {
    const boost::json::object& object = document.as_object();
    if (text_of(object, "type") != "ParticipantUpdated") {
        throw std::runtime_error("not a participant update");
    }
    ParticipantUpdated push;
    push.conference_id = string_of(object, "conference_id");
    push.user_id = string_of(object, "user_id");
    push.externalId = optional_string_of(object, "externalId");
    push.veltoVoiceId = optional_string_of(object, "veltoVoiceId");
    push.participantType = enum_of<zarvo::parla::participant_type>(object, "participantType");
    push.status = enum_of<zarvo::parla::participant_status>(object, "status");
    // These flags are passed on as optionals, so a missing one stays distinct from false; audio,
    // further down, folds a missing member into false.
    push.master = optional_bool_of(object, "master");
    push.answerReceived = optional_bool_of(object, "answerReceived");
    push.stunBinded = optional_bool_of(object, "stunBinded");
    push.dtlsHandshaked = optional_string_of(object, "dtlsHandshaked");
    push.packetInOut = optional_string_of(object, "packetInOut");
    push.name = string_of(object, "name");
    push.avatarUrl = optional_string_of(object, "avatarUrl");
    push.metadata = map_of(object, "metadata");
    push.audio = optional_bool_of(object, "audio").value_or(false);
    return push;
}

// The text is copied into a string before the loop, so that copy is not timed. Each iteration
// covers parsing the text, converting it to a record and destroying both.
template <class Record>
void read_with_converters(benchmark::State& state, const char* text) {
    const std::string body = text;
    for (auto _ : state) {
        Record record = nuvik::value_converter<Record>::deserialize(nuvik::json_parse(body));
        benchmark::DoNotOptimize(record);
    }
}

// Takes the extractor as a parameter so that both message kinds share one loop, shaped like the
// converters' loop: parse, fill, destroy.
template <class Extract>
void read_by_hand(benchmark::State& state, const char* text, Extract extract) {
    const std::string body = text;
    for (auto _ : state) {
        // The parsed document is a temporary that is gone once this statement ends, so an
        // extractor must return a record that owns its data and holds no views or pointers into
        // the JSON.
        auto record = extract(boost::json::parse(body));
        benchmark::DoNotOptimize(record);
    }
}

void BM_JoinReplyConverters(benchmark::State& state) {
    read_with_converters<JoinConferenceResponse>(state, join_reply_text);
}
BENCHMARK(BM_JoinReplyConverters);

void BM_JoinReplyByHand(benchmark::State& state) {
    read_by_hand(state, join_reply_text, extract_join_reply);
}
BENCHMARK(BM_JoinReplyByHand);

void BM_ParticipantPushConverters(benchmark::State& state) {
    read_with_converters<ParticipantUpdated>(state, participant_push_text);
}
BENCHMARK(BM_ParticipantPushConverters);

void BM_ParticipantPushByHand(benchmark::State& state) {
    read_by_hand(state, participant_push_text, extract_participant_push);
}
BENCHMARK(BM_ParticipantPushByHand);

/// Both readers must fill the records alike, or the comparison means nothing.
template <class Record, class Extract>
bool same_records(const char* text, Extract extract) {
    // The records are compared through their serialized form, which needs no equality operator on
    // them. A difference is therefore noticed only if it shows in what the converter writes.
    const auto write = [](const Record& record) {
        return nuvik::value_converter<Record>::template serialize<nuvik::noop_custom_serializer>(
            record);
    };
    // Each side parses the text with the parser its own benchmark uses, and both records then go
    // through the same serializer, so a mismatch comes from the reading.
    return write(nuvik::value_converter<Record>::deserialize(nuvik::json_parse(text))) ==
           write(extract(boost::json::parse(text)));
}

}  // namespace

int main(int argc, char** argv) {
    // The check runs once for each message kind, before any benchmark. A mismatch ends the program
    // with status 1, so no ratio is reported for readers that do different work.
    if (!same_records<JoinConferenceResponse>(join_reply_text, extract_join_reply) ||
        !same_records<ParticipantUpdated>(participant_push_text, extract_participant_push)) {
        std::fprintf(stderr, "the hand-written readers do not fill the records alike\n");
        return 1;
    }
    // Each row names the converter benchmark first and the hand-written one second. The names must
    // match the registered functions, so renaming a benchmark means changing its row too.
    return parla_bench::run_and_compare(
        argc, argv,
        {
            {"BM_JoinReplyConverters", "BM_JoinReplyByHand", 1.5},
            {"BM_ParticipantPushConverters", "BM_ParticipantPushByHand", 1.5},
        });
}
