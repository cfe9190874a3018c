/*
 * Plays an engine instance in a conference without real media: it negotiates SDP, makes up
 * candidates, levels and statistics, and reports events. create_peer_connection() has to come
 * first, then set_remote_description() with an offer; add_ice_candidates() and create_answer()
 * throw engine_error until both are done. A restart replaces the connection in peer_, while mutes
 * and local media belong to the session and survive it. mutex_ guards this state and is taken
 * after any call into the registry. Events go through report() to the session's own thread, and
 * tests can script results that bypass the state.
 */
#include "engine_session.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>
#include <variant>

#include "call_arguments.hpp"
#include "json_writer.hpp"
#include "peer_identity.hpp"
#include "state_dump.hpp"
#include "statistics.hpp"

namespace parla_media {

namespace {

namespace internal = zarvo::parla::internal;
using internal::engine_error;

constexpr double kPi = 3.14159265358979323846;

// The stream id doubles as the participant id, which is also how levels and remote mutes find
// their participant.
template <class Event>
Event video_event(const sdp::remote_track& track, bool active) {
    Event event;
    event.participant_id = track.stream_id;
    event.stream_id = track.stream_id;
    event.track_id = track.track_id;
    event.label = track.label;
    event.is_remote = true;
    event.is_screenshare = track.screenshare;
    event.is_active = active;
    return event;
}

template <class Event>
Event audio_event(const sdp::remote_track& track) {
    Event event;
    event.participant_id = track.stream_id;
    event.stream_id = track.stream_id;
    event.track_id = track.track_id;
    event.is_remote = true;
    return event;
}

// Identity is decided by same_track(), so a difference it ignores causes neither a removed nor an
// added event.
bool contains_track(const std::vector<sdp::remote_track>& tracks, const sdp::remote_track& t) {
    return std::any_of(tracks.begin(), tracks.end(),
                       [&t](const sdp::remote_track& other) { return other.same_track(t); });
}

/// A level between 0.1 and 0.9 that swings every two seconds, shifted per participant.
float speaking_level(const std::string& participant, std::chrono::steady_clock::duration age) {
    // The hash is reduced to 0..999 and spread over a full circle: a remainder of 250 gives a
    // phase of pi/2, so that participant starts at 0.5 + 0.4 = 0.9. The hash is stable within one
    // run of the program, but need not be between runs.
    const double phase =
        static_cast<double>(std::hash<std::string>{}(participant) % 1000) / 1000.0 * 2 * kPi;
    const double seconds = std::chrono::duration<double>(age).count();
    // The sine repeats after two seconds: with phase 0 the level is 0.5 at the start, 0.9 after
    // half a second and 0.1 after one and a half.
    return static_cast<float>(0.5 + 0.4 * std::sin(kPi * seconds + phase));
}

// Searching backwards from position 0 is a prefix test. Both spellings pass, and the rest of the
// line is not looked at.
bool is_candidate_line(const std::string& sdp) {
    return sdp.rfind("candidate:", 0) == 0 || sdp.rfind("a=candidate:", 0) == 0;
}

}  // namespace

engine_session::engine_session(std::shared_ptr<engine_core> core, listener& events,
                               std::string user_id, bool audio, bool video)
    : core_(std::move(core)),
      listener_(events),
      user_id_(std::move(user_id)),
      audio_(audio),
      video_(video),
      random_(std::random_device{}()),
      started_(clock::now()),
      thread_("hmx_session") {
    // Registered last, since tests can then reach the session from other threads and need every
    // member in place. The shared core_ keeps the core alive for as long as statistics may ask it
    // for devices.
    id_ = registry::instance().add_engine(*this);
}

engine_session::~engine_session() {
    // Ends once the thread has been joined.
    const entered_call destroying =
        registry::instance().log(testing::engine_call::engine_destroy, id_, {});
    // Out of the registry first, so that no test fires an event into a session that is going away.
    registry::instance().remove_engine(id_);
    // Events still waiting, such as delayed gathering results, are dropped, and the listener is
    // not called after this. A listener must not destroy its session from a callback, because the
    // thread cannot join itself.
    thread_.stop();
}

entered_call engine_session::enter(testing::engine_call call, std::string arguments) const {
    return registry::instance().enter(call, id_, std::move(arguments));
}

// May be called with mutex_ held, since the listener runs later on the other thread. The queue is
// ordered by due time: an event posted without delay overtakes one posted earlier that still has
// 50 ms to wait.
void engine_session::report(testing::session_event&& event, clock::duration delay) {
    thread_.post(
        [this, event = std::move(event)]() mutable {
            std::visit([this](auto& e) { listener_.handle_event(std::move(e)); }, event);
        },
        delay);
}

void engine_session::fire(testing::session_event&& event) {
    report(std::move(event));
}

engine_session::codecs_data engine_session::init(zarvo::parla::video_sink_encoded* encoded_sink,
                                                 zarvo::parla::audio_sink* sink,
                                                 zarvo::parla::audio_source* source,
                                                 bool hmx_conference, bool no_video_forwarding) {
    const entered_call entered =
        enter(testing::engine_call::init,
              call_arguments::list(static_cast<const void*>(encoded_sink),
                                   static_cast<const void*>(sink), static_cast<const void*>(source),
                                   hmx_conference, no_video_forwarding));
    // Read before mutex_ is taken, because the registry holds its own lock when it asks a session
    // for its snapshot; the opposite order could deadlock.
    const bool opus = registry::instance().current_settings().hmx_audio_as_opus;
    const std::lock_guard<std::mutex> lock(mutex_);
    // A repeated call replaces all of these values. The sinks and the source are kept as plain
    // pointers and not owned.
    initialised_ = true;
    encoded_sink_ = encoded_sink;
    sink_ = sink;
    source_ = source;
    hmx_conference_ = hmx_conference;
    no_video_forwarding_ = no_video_forwarding;
    // The second value needs both the HMX conference and the setting, so the setting makes no
    // difference outside HMX conferences.
    return {!no_video_forwarding, hmx_conference && opus};
}

void engine_session::create_peer_connection(bool restart) {
    const entered_call entered =
        enter(testing::engine_call::create_peer_connection, call_arguments::list(restart));
    const std::lock_guard<std::mutex> lock(mutex_);
    // Without `restart` an existing connection is kept and no event is sent; with it, a first call
    // simply creates one.
    if (peer_ && !restart) {
        return;
    }
    if (peer_) {
        // Comparing with an empty list reports every track of the old connection as removed, ahead
        // of the session_created event of the new one.
        report_track_changes(peer_->tracks, {});
    }
    peer_connection created;
    // The second connection of engine 3 is named "pc-3-2". The counter is not reset by a restart,
    // so ids do not repeat within a session.
    created.session_id =
        "pc-" + std::to_string(id_) + "-" + std::to_string(++peer_connections_created_);
    created.me = make_answerer(random_);
    created.created = clock::now();
    // Replacing the whole value discards the old offer, its tracks and its remote candidates, so a
    // new offer is needed before the next answer.
    peer_ = std::move(created);
    report(internal::session_created{peer_->session_id});
}

void engine_session::set_remote_description(int index, const std::string& type,
                                            const std::string& sdp) {
    const entered_call entered =
        enter(testing::engine_call::set_remote_description, call_arguments::list(index, type, sdp));
    const std::lock_guard<std::mutex> lock(mutex_);
    // A session has at most one peer connection, so 0 is the only index that can be valid.
    if (index != 0 || !peer_) {
        throw engine_error("No peer connection " + std::to_string(index) +
                           " to apply the remote description to");
    }
    if (type != "offer") {
        throw engine_error("Unsupported remote description type: " + type);
    }
    // The offer is parsed and its tracks extracted before anything is reported or stored, so an
    // exception here leaves the previous description in force.
    sdp::session_description offer = sdp::parse(sdp);
    std::vector<sdp::remote_track> tracks = sdp::remote_tracks(offer);
    // Has to run before the old tracks are overwritten, as it needs both lists.
    report_track_changes(peer_->tracks, tracks);
    peer_->remote = std::move(offer);
    peer_->tracks = std::move(tracks);
}

// Removals are reported before additions. Going from tracks A and B to B and C sends "removed" for
// A and "added" for C, and nothing for B. Any kind other than "video" is reported as audio.
void engine_session::report_track_changes(const std::vector<sdp::remote_track>& before,
                                          const std::vector<sdp::remote_track>& now) {
    for (const sdp::remote_track& track : before) {
        if (contains_track(now, track)) {
            continue;
        }
        if (track.kind == "video") {
            report(video_event<zarvo::parla::video_track_removed>(track, false));
        } else {
            report(audio_event<zarvo::parla::audio_track_removed>(track));
        }
    }
    for (const sdp::remote_track& track : now) {
        if (contains_track(before, track)) {
            continue;
        }
        if (track.kind == "video") {
            report(video_event<zarvo::parla::video_track_added>(track, true));
        } else {
            report(audio_event<zarvo::parla::audio_track_added>(track));
        }
    }
}

// To be called with mutex_ held, and the reference is good only until it is released, because a
// restart replaces peer_. `what` completes the message, as in "No remote offer to answer".
const engine_session::peer_connection& engine_session::negotiating(const char* what) const {
    if (!peer_ || !peer_->remote) {
        throw engine_error(std::string("No remote offer to ") + what);
    }
    return *peer_;
}

void engine_session::set_local_media(bool video, bool audio) {
    const entered_call entered =
        enter(testing::engine_call::set_local_media, call_arguments::list(video, audio));
    // Needs no peer connection, so it can come before the first one. Levels and statistics follow
    // the new values at once, while the SDP picks them up with the next create_answer().
    const std::lock_guard<std::mutex> lock(mutex_);
    local_.video = video;
    local_.audio = audio;
}

void engine_session::add_ice_candidates(const std::vector<internal::ice_candidate>& candidates) {
    const entered_call entered =
        enter(testing::engine_call::add_ice_candidates, call_arguments::list(candidates));
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<sdp::media_section>& sections =
        negotiating("add ICE candidates to").remote->media;
    // All or nothing: every candidate is checked before the first is added.
    for (const internal::ice_candidate& candidate : candidates) {
        if (!is_candidate_line(candidate.sdp)) {
            throw engine_error("Invalid ICE candidate: " + candidate.sdp);
        }
        // A non-empty mid decides alone and the index is then ignored. Without a mid the index has
        // to name a section: with two sections 0 and 1 pass, while 2 and -1 throw.
        const bool known =
            candidate.mid.empty()
                ? candidate.mline_index >= 0 &&
                      static_cast<std::size_t>(candidate.mline_index) < sections.size()
                : std::any_of(sections.begin(), sections.end(),
                              [&](const auto& section) { return section.mid() == candidate.mid; });
        if (!known) {
            throw engine_error("No media section for ICE candidate: mid \"" + candidate.mid +
                               "\", index " + std::to_string(candidate.mline_index));
        }
    }
    // Candidates accumulate across calls, and repeated ones are kept.
    peer_->remote_candidates.insert(peer_->remote_candidates.end(), candidates.begin(),
                                    candidates.end());
}

// Makes one host candidate per transport: one for each BUNDLE group with an accepted section, and
// one for each accepted section outside the groups. With accepted mids 0, 1 and 2 and "BUNDLE 0
// 1", sections 0 and 2 get candidates with foundations 1000 and 1001. It draws from random_, so
// mutex_ has to be held.
std::vector<internal::ice_candidate> engine_session::gather(const sdp::session_description& offer,
                                                            const sdp::answerer& me) {
    // Both bounds are included; together they span the dynamic port range.
    std::uniform_int_distribution<int> port(49152, 65535);
    std::vector<internal::ice_candidate> candidates;
    const auto add = [&](std::size_t index) {
        const std::string foundation = std::to_string(1000 + candidates.size());
        candidates.push_back({offer.media[index].mid(), static_cast<std::int32_t>(index),
                              "candidate:" + foundation + " 1 udp 2122260223 127.0.0.1 " +
                                  std::to_string(port(random_)) + " typ host generation 0 ufrag " +
                                  me.ice_ufrag + " network-id 1"});
    };
    // Returns the number of sections when nothing fits, which also covers a mid whose section is
    // not accepted.
    const auto index_of = [&offer](const std::string& mid) {
        for (std::size_t i = 0; i < offer.media.size(); ++i) {
            if (offer.media[i].mid() == mid && sdp::accepted(offer.media[i])) {
                return i;
            }
        }
        return offer.media.size();
    };

    std::set<std::string> bundled;
    for (const std::string& group : offer.session.attributes("group")) {
        if (group.rfind("BUNDLE ", 0) != 0) {
            continue;
        }
        bool transport_added = false;
        // Skips the seven characters of "BUNDLE ".
        std::size_t start = 7;
        while (start < group.size()) {
            // After the last mid find() returns npos, which min() cuts to the length. In "BUNDLE 0
            // 1" the first pass takes 7 to 8 and the second 9 to 10; start is then 11 and the loop
            // ends.
            const std::size_t end = std::min(group.find(' ', start), group.size());
            const std::string mid = group.substr(start, end - start);
            start = end + 1;
            const std::size_t index = index_of(mid);
            // Doubled spaces yield empty mids, which are skipped. Since sections that are not
            // accepted are skipped too, the transport goes to the first accepted section of the
            // group, even if it is not named first.
            if (mid.empty() || index == offer.media.size()) {
                continue;
            }
            // Every accepted mid is remembered, not just the one with the candidate, so the loop
            // below leaves the whole group alone.
            bundled.insert(mid);
            if (!transport_added) {
                add(index);
                transport_added = true;
            }
        }
    }
    // Sections without a mid are never in `bundled`, so an accepted one gets its own candidate.
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        if (sdp::accepted(offer.media[i]) && bundled.count(offer.media[i].mid()) == 0) {
            add(i);
        }
    }
    return candidates;
}

std::string engine_session::create_answer() {
    const entered_call entered = enter(testing::engine_call::create_answer, {});
    const clock::duration gathering = registry::instance().current_settings().ice_gathering_delay;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Called for its check alone; the connection is then taken from peer_ because it has to be
    // modified.
    negotiating("answer");
    peer_connection& peer = *peer_;
    // Raised before the answer is built, so repeated answers on one connection carry rising
    // versions.
    ++peer.me.version;
    std::string answer = sdp::answer(*peer.remote, peer.me, local_);
    // Gathering happens once per connection: answers to later offers send no further candidates or
    // status events.
    if (!peer.gathered) {
        peer.gathered = true;
        // The candidates are made now, from this offer, and only their delivery waits. Both events
        // get the same delay and are posted in this order, so the listener sees the candidates
        // before the connected status.
        report(internal::ice_gathering_complete{peer.session_id, gather(*peer.remote, peer.me)},
               gathering);
        report(
            internal::peer_connection_status_changed{
                peer.session_id, internal::peer_connection_status_changed::connected},
            gathering);
    }
    return answer;
}

void engine_session::set_mute(bool mute) {
    const entered_call entered = enter(testing::engine_call::set_mute, call_arguments::list(mute));
    const std::lock_guard<std::mutex> lock(mutex_);
    // Silences the session's own entry in get_audio_levels(); statistics still go by the local
    // audio flag.
    muted_ = mute;
}

void engine_session::set_output_mute(bool mute) {
    const entered_call entered =
        enter(testing::engine_call::set_output_mute, call_arguments::list(mute));
    const std::lock_guard<std::mutex> lock(mutex_);
    // Shows up in snapshots and state dumps; the levels of remote participants do not change.
    output_muted_ = mute;
}

void engine_session::set_remote_mute(bool mute, const std::string& participant_id) {
    const entered_call entered =
        enter(testing::engine_call::set_remote_mute, call_arguments::list(mute, participant_id));
    const std::lock_guard<std::mutex> lock(mutex_);
    // The participant need not be known yet, and the entry outlives a restart. Unmuting stores
    // false rather than removing the entry.
    remote_mutes_[participant_id] = mute;
}

std::vector<zarvo::parla::audio_level> engine_session::get_audio_levels() {
    entered_call entered = enter(testing::engine_call::get_audio_levels, {});
    // A scripted result is moved out and returned as it is, without looking at the session's
    // state.
    if (std::optional<testing::scripted_result>& scripted = entered.scripted()) {
        return std::get<std::vector<zarvo::parla::audio_level>>(std::move(*scripted));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const clock::duration age = clock::now() - started_;
    const bool speaking = peer_ && local_.audio && !muted_;
    std::vector<zarvo::parla::audio_level> levels;
    // The own entry comes first and is present even without a peer connection, then with level 0.
    levels.push_back({user_id_, speaking ? speaking_level(user_id_, age) : 0.0f});
    if (!peer_) {
        return levels;
    }
    for (const sdp::remote_track& track : peer_->tracks) {
        const std::string& participant = track.stream_id;
        // Keeps one entry per participant: a second audio track of the same stream is skipped, and
        // so is a track whose stream id equals the own user id.
        const bool listed = std::any_of(levels.begin(), levels.end(), [&](const auto& level) {
            return level.participant_id == participant;
        });
        if (track.kind != "audio" || listed) {
            continue;
        }
        // Looked up with find() so that reading levels adds no entries; a participant without one
        // is not muted.
        const auto mute = remote_mutes_.find(participant);
        const bool muted = mute != remote_mutes_.end() && mute->second;
        levels.push_back({participant, muted ? 0.0f : speaking_level(participant, age)});
    }
    return levels;
}

internal::telemetry_data engine_session::get_telemetry_stats(
    const std::vector<std::string>& participant_ids) {
    entered_call entered =
        enter(testing::engine_call::get_telemetry_stats, call_arguments::list(participant_ids));
    if (std::optional<testing::scripted_result>& scripted = entered.scripted()) {
        return std::get<internal::telemetry_data>(std::move(*scripted));
    }
    sample_source source;
    // Asks the registry and locks the core, so it has to come before this session's mutex_ is
    // taken.
    source.devices = core_->devices_in_use();
    const std::lock_guard<std::mutex> lock(mutex_);
    // The timestamp is wall-clock time since the epoch, whereas connected_for below is a
    // difference on the session's own clock.
    source.timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    source.hmx_conference = hmx_conference_;
    // Without a connection these fields keep their defaults, and a sample is still made.
    if (peer_) {
        source.session_id = peer_->session_id;
        source.connected_for =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - peer_->created);
        source.sends_audio = local_.audio;
        source.sends_video = local_.video;
        source.audio_ssrc = peer_->me.audio_ssrc;
        source.video_ssrc = peer_->me.video_ssrc;
        source.remote_tracks = peer_->tracks;
    }
    return make_sample(source, participant_ids);
}

// The caller holds mutex_; locking it here again would deadlock, as it is not recursive.
std::string engine_session::state_json() const {
    json_writer out;
    out.begin_object()
        .member("userId", user_id_)
        .member("audio", audio_)
        .member("video", video_)
        .member("initialised", initialised_)
        .member("hmxConference", hmx_conference_)
        .member("peerConnections", peer_connections_created_)
        .member("sessionId", peer_ ? peer_->session_id : "")
        .member("localAudio", local_.audio)
        .member("localVideo", local_.video)
        .member("muted", muted_)
        .member("outputMuted", output_muted_)
        .member("captureMode", static_cast<int>(capture_mode_));
    // Participants who were unmuted again are listed too, with false.
    out.key("remoteMutes").begin_object();
    for (const auto& [participant, muted] : remote_mutes_) {
        out.member(participant, muted);
    }
    out.end_object();
    out.key("remoteSections").begin_array();
    // Without an offer the array is still written, but empty, so the set of keys does not depend
    // on the state.
    if (peer_ && peer_->remote) {
        for (const sdp::media_section& section : peer_->remote->media) {
            out.begin_object()
                .member("mid", section.mid())
                .member("kind", section.kind)
                .member("direction", sdp::to_string(section.media_direction()))
                .member("accepted", sdp::accepted(section))
                .end_object();
        }
    }
    out.end_array();
    out.key("remoteTracks").begin_array();
    if (peer_) {
        for (const sdp::remote_track& track : peer_->tracks) {
            out.begin_object()
                .member("kind", track.kind)
                .member("streamId", track.stream_id)
                .member("trackId", track.track_id)
                .end_object();
        }
    }
    out.end_array();
    out.member("remoteCandidates", peer_ ? peer_->remote_candidates.size() : 0);
    out.end_object();
    return out.take();
}

std::unique_ptr<internal::hmx_state_dump> engine_session::create_state_dump() {
    entered_call entered = enter(testing::engine_call::create_state_dump, {});
    if (std::optional<testing::scripted_result>& scripted = entered.scripted()) {
        std::optional<std::vector<std::uint8_t>>& bytes =
            std::get<testing::scripted_state_dump>(*scripted).bytes;
        // A scripted dump without bytes makes the call return null, so callers have to check the
        // result.
        if (!bytes) {
            return nullptr;
        }
        return std::make_unique<archive_dump>(std::move(*bytes));
    }
    std::string state;
    {
        // The lock lasts only while the state is turned into text; the archive is built from that
        // copy.
        const std::lock_guard<std::mutex> lock(mutex_);
        state = state_json();
    }
    // The dump registers itself outside this lock: the registry takes it while holding its own.
    return std::make_unique<archive_dump>(zip_archive("hmx_state.json", state));
}

void engine_session::set_audio_capture_mode(internal::audio_capture_mode mode) {
    const entered_call entered =
        enter(testing::engine_call::set_audio_capture_mode, call_arguments::list(mode));
    const auto value = static_cast<int>(mode);
    // An enum with a fixed underlying type can hold any 32-bit value, so 3 or -1 can arrive by a
    // cast. Such a call throws and the old mode stays. `unprocessed` serves as the upper bound, so
    // a mode added after it has to move this check.
    if (value < 0 || value > static_cast<int>(internal::audio_capture_mode::unprocessed)) {
        throw engine_error("Unknown audio capture mode: " + std::to_string(value));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    capture_mode_ = mode;
}

internal::audio_capture_mode engine_session::get_audio_capture_mode() const {
    const entered_call entered = enter(testing::engine_call::get_audio_capture_mode, {});
    const std::lock_guard<std::mutex> lock(mutex_);
    return capture_mode_;
}

void engine_session::set_video_sink(zarvo::parla::video_sink* sink) {
    const entered_call entered = enter(testing::engine_call::set_video_sink,
                                       call_arguments::list(static_cast<const void*>(sink)));
    const std::lock_guard<std::mutex> lock(mutex_);
    // The pointer is stored without ownership, and a later call replaces it.
    video_sink_ = sink;
}

testing::engine_snapshot engine_session::snapshot() const {
    // All fields are copied under one lock, so they belong to the same moment. The registry may be
    // holding its own lock here, so nothing in this method may call back into it.
    const std::lock_guard<std::mutex> lock(mutex_);
    testing::engine_snapshot state;
    state.user_id = user_id_;
    state.audio = audio_;
    state.video = video_;
    state.initialised = initialised_;
    state.encoded_sink = encoded_sink_;
    state.sink = sink_;
    state.source = source_;
    state.hmx_conference = hmx_conference_;
    state.no_video_forwarding = no_video_forwarding_;
    state.peer_connections_created = peer_connections_created_;
    // Without a connection these fields keep their defaults; with one that has no offer yet, the
    // section count is 0.
    if (peer_) {
        state.session_id = peer_->session_id;
        state.remote_sections = peer_->remote ? peer_->remote->media.size() : 0;
        state.remote_candidates = peer_->remote_candidates.size();
    }
    state.local_video = local_.video;
    state.local_audio = local_.audio;
    state.muted = muted_;
    state.output_muted = output_muted_;
    state.remote_mutes = remote_mutes_;
    state.capture_mode = capture_mode_;
    state.remote_video_sink = video_sink_;
    return state;
}

}  // namespace parla_media

namespace zarvo::parla::internal {

std::unique_ptr<media_engine> media_engine::create(const std::shared_ptr<media_engine_base>& core,
                                                   listener& listener, const std::string& user_id,
                                                   bool audio, bool video) {
    // Ends once the instance and its thread have started.
    const parla_media::entered_call creating = parla_media::registry::instance().enter(
        testing::engine_call::engine_create, 0,
        parla_media::call_arguments::list(static_cast<const void*>(core.get()), user_id, audio,
                                          video));
    // A session needs devices_in_use(), which the base interface does not offer. The cast gives
    // null for a null core as well as for another implementation, so both end in the same error.
    auto ours = std::dynamic_pointer_cast<parla_media::engine_core>(core);
    if (!ours) {
        throw engine_error("An engine instance needs a running engine core");
    }
    // The session shares ownership of the core but keeps only a reference to the listener, which
    // therefore has to outlive it.
    return std::make_unique<parla_media::engine_session>(std::move(ours), listener, user_id, audio,
                                                         video);
}

}  // namespace zarvo::parla::internal
