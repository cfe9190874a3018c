/*
 * Plays the service side of a conference: it answers the client's HTTP calls, pushes the messages
 * that follow and records both for a test. A registered handler enters serve, which fits the
 * target to a row of the call table; answer_call then runs a replacement or the scripted answer
 * and records the call. Pushes caused by a call wait in the reply's after_written, so they follow
 * the reply. One non-recursive mutex guards the shared state and must be free whenever push runs.
 * A session moves through join, answer and leave, and an answer or leave out of turn pushes
 * nothing.
 */
#include "local_service/conference_script.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "local_service/invitation_routes.hpp"
#include "local_service/server.hpp"
#include "local_service/session_routes.hpp"

namespace local_service {

namespace json = boost::json;

namespace {

// Both end in a slash, so that what follows a prefix route starts directly with the first segment.
const std::string kConferences = "/v1/conferences/";
const std::string kTelemetry = "/v1/telemetry/metrics/";

/// Where a call is found: its method, the server route that reaches it (a prefix route when
/// `segments` is not empty), and the segments of the target after it. "{c}", "{u}" and "{t}"
/// stand for the conference id, the user id and the time.
struct call_route {
    scripted_call call;
    const char* method;
    std::string route;
    std::vector<std::string> segments;
};

// Rows may share a method and route, as the POST calls below kConferences do; the number of
// segments and the fixed words among them tell such rows apart. Keep a new row distinct in that
// way, because the first row that fits is taken. The table is built on the first call and stays
// alive, so references to its rows remain valid.
const std::vector<call_route>& call_routes() {
    static const std::vector<call_route> kRoutes = {
        {scripted_call::create, "POST", kConferences + "create", {}},
        {scripted_call::demo, "GET", kConferences + "demo", {}},
        {scripted_call::join, "POST", kConferences, {"{c}", "join"}},
        {scripted_call::answer, "POST", kConferences, {"{c}", "answer", "{u}"}},
        {scripted_call::candidates, "POST", kConferences, {"{c}", "candidates", "{u}"}},
        {scripted_call::media_start, "POST", kConferences, {"{c}", "media", "{u}", "start"}},
        {scripted_call::media_stop, "POST", kConferences, {"{c}", "media", "{u}", "stop"}},
        {scripted_call::leave, "POST", kConferences, {"{c}", "leave"}},
        {scripted_call::error, "POST", kConferences, {"{c}", "error"}},
        {scripted_call::send, "POST", kConferences, {"{c}", "send"}},
        {scripted_call::audio_update, "POST", kConferences, {"{c}", "audio", "{u}", "update"}},
        {scripted_call::audio_processing,
         "POST",
         kConferences,
         {"{c}", "audio", "{u}", "processing"}},
        {scripted_call::decline, "POST", kConferences, {"{c}", "decline"}},
        {scripted_call::invite, "POST", kConferences, {"{c}", "invite"}},
        {scripted_call::subscribe, "POST", "/v1/subscriptions", {}},
        {scripted_call::unsubscribe, "DELETE", "/v1/subscriptions", {}},
        {scripted_call::telemetry_configuration, "GET", kTelemetry + "configuration", {}},
        {scripted_call::device_report,
         "PUT",
         kTelemetry + "device/users/",
         {"{u}", "timestamp", "{t}"}},
        {scripted_call::webrtc_statistics,
         "POST",
         kTelemetry + "webrtc/conferences/",
         {"{c}", "users", "{u}"}},
        {scripted_call::hmx_dump,
         "PUT",
         kTelemetry + "hmx/conferences/",
         {"{c}", "users", "{u}", "timestamp", "{t}"}},
    };
    return kRoutes;
}

// Gives 0 to 15 for a digit in either case, such as 10 for 'a' and 15 for 'F', and -1 for anything
// else. The cast to unsigned char is needed because tolower is undefined for negative values.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

/// `segment` with its "%XX" escapes decoded; a malformed escape stays as written.
std::string percent_decoded(const std::string& segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // Two characters must follow the percent sign. "%2F" has size 3, so at i = 0 the test 2 <
        // 3 holds and the result is 2 * 16 + 15 = 47, a slash; "%2" fails the test and is copied
        // as it stands.
        if (segment[i] == '%' && i + 2 < segment.size()) {
            const int high = hex_value(segment[i + 1]);
            const int low = hex_value(segment[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += segment[i];
    }
    return out;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", a trailing slash adds an empty last
// segment, and an empty path gives one empty segment. A doubled or trailing slash therefore
// changes the count that match compares.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // At the last segment slash is npos, and the resulting oversized length is cut by substr
        // to the end of the string.
        segments.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) {
            return segments;
        }
        start = slash + 1;
    }
}

/// The request as a call of `route`, when its target (without the query) fits the route.
std::optional<scripted_request> match(const call_route& route, const recorded_request& request) {
    // Without a query find returns npos, and substr then keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method != route.method || path.compare(0, route.route.size(), route.route) != 0) {
        return std::nullopt;
    }
    scripted_request matched;
    matched.call = route.call;
    matched.request = request;
    if (route.segments.empty()) {
        // A route without segments must fit exactly. The prefix test above would also let
        // "/v1/conferences/created" through for the create row.
        if (path.size() != route.route.size()) {
            return std::nullopt;
        }
        return matched;
    }
    // Splitting comes before decoding, so an escaped slash stays inside its segment:
    // "/v1/conferences/a%2Fb/join" gives "a%2Fb" and "join", and the conference id becomes "a/b".
    const std::vector<std::string> segments = split_path(path.substr(route.route.size()));
    if (segments.size() != route.segments.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string& expected = route.segments[i];
        if (expected == "{c}") {
            matched.conference_id = percent_decoded(segments[i]);
        } else if (expected == "{u}") {
            matched.user_id = percent_decoded(segments[i]);
        } else if (expected == "{t}") {
            // The time is kept as written in the target, neither decoded nor checked to be a
            // number.
            matched.timestamp = segments[i];
        } else if (segments[i] != expected) {
            return std::nullopt;
        }
    }
    return matched;
}

// Compares names without regard to case, as HTTP header names require, and takes the first that
// fits. A missing header gives an empty string, so callers cannot tell it from an empty value.
std::string header_value(const recorded_request& request, const std::string& name) {
    for (const auto& [field, value] : request.headers) {
        if (std::equal(field.begin(), field.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return {};
}

/// The body as a JSON object; empty when it is none.
std::optional<json::object> object_body(const recorded_request& request) {
    // With an error code passed in, parse reports malformed text through it instead of throwing,
    // so a bad body becomes an ordinary error reply. Valid JSON of another kind, such as [] or 3,
    // is turned away by the is_object test.
    boost::system::error_code error;
    json::value body = json::parse(request.body, error);
    if (error || !body.is_object()) {
        return std::nullopt;
    }
    return std::move(body.get_object());
}

reply not_an_object() {
    return error_reply(400, 400, "BAD_REQUEST", "The body is not a JSON object");
}

}  // namespace

std::string scripted_offer(const std::string& participant, std::uint64_t version,
                           const std::string& ice_password) {
    sdp_offer_options options;
    options.sections = sections_of(participant);
    options.version = version;
    // An empty password leaves the default of sdp_offer_options in place; it does not produce an
    // offer with an empty one.
    if (!ice_password.empty()) {
        options.ice_pwd = ice_password;
    }
    return sdp_offer(options);
}

/// What the script keeps, shared by its routes (run on the service's thread) and the test.
class conference_script::state : public std::enable_shared_from_this<conference_script::state> {
public:
    // The service is held by reference and must outlive this state. The state itself is shared
    // with the route handlers and the after_written callbacks, so it can live longer than the
    // conference_script that made it.
    state(server& service, conference_script_options options)
        : service_(service), options_(std::move(options)) {
        // next_telemetry_configuration takes size() - 1 as its last index, which would wrap around
        // for an empty list.
        if (options_.telemetry_configurations.empty()) {
            throw std::invalid_argument("conference_script: no telemetry configuration to send");
        }
    }

    /// Answers one request that fits `route`'s prefix.
    reply serve(const recorded_request& request, const std::string& route) {
        // `route` is the string the handler was registered with, and just the rows with that
        // string are tried. The method is checked again in match, since POST and DELETE share
        // "/v1/subscriptions".
        for (const call_route& each : call_routes()) {
            if (each.route != route) {
                continue;
            }
            if (std::optional<scripted_request> matched = match(each, request)) {
                return answer_call(std::move(*matched));
            }
        }
        // A target that fits no row is answered here and does not reach answer_call, so it is
        // missing from calls().
        return error_reply(404, 404, "NOT_FOUND", "No such call: " + request.target);
    }

    // A positive `times` is the number of calls the handler serves, a negative one keeps it until
    // restore or another replace, and 0 removes what is there. A new handler takes the place of
    // the old one together with its remaining count.
    void replace(scripted_call call, scripted_handler handler, int times) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (times == 0) {
            replacements_.erase(call);
            return;
        }
        replacements_[call] = replacement{std::move(handler), times};
    }

    void restore(scripted_call call) {
        const std::lock_guard<std::mutex> lock(mutex_);
        replacements_.erase(call);
    }

    // Returns a copy taken under the lock, so the caller can read it while the service's thread
    // goes on recording.
    std::vector<scripted_request> calls() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // The condition runs with the lock held, once at the start and again after wake-ups. It must
    // look only at the vector it is given: calling a method that takes the mutex, such as
    // pushes(), would deadlock. On timeout the result is that of a last check.
    bool wait_for_calls(const std::function<bool(const std::vector<scripted_request>&)>& condition,
                        std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(calls_); });
    }

    std::vector<scripted_conference> conferences() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return conferences_;
    }

    std::vector<scripted_push> pushes() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pushes_;
    }

    // Clears the two records alone. Conferences, joiners, subscriptions, replacements and the
    // counters stay, so the conference goes on where it was while the waits count from zero again.
    void forget_records() {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_ = {};
        pushes_ = {};
    }

    // Counts the pushes recorded since the last forget_records, not since this call, so it returns
    // at once when enough are already there.
    bool wait_for_pushes(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pushes_.size() >= count; });
    }

    /// Sends `message` to the session of `token` (every session when empty) and records it.
    std::size_t push(const std::string& conference_id, const std::string& message,
                     const std::string& token) {
        // Addresses a session by the target it connected with: token "abc" gives
        // "/v2/session?Token=abc". The token goes in unescaped.
        const std::string target = token.empty() ? std::string() : "/v2/session?Token=" + token;
        // Sending happens before the lock is taken, which keeps a slow send from blocking the
        // routes and the test. Callers must not hold the mutex, because the recording below locks
        // it.
        const std::size_t sessions = target.empty()
                                         ? service_.push_websocket_message(message)
                                         : service_.push_websocket_message_to(target, message);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Recorded even when no session was reached; the entry then carries 0 sessions, and
            // wait_for_pushes counts it like the others.
            pushes_.push_back(scripted_push{conference_id, target, message, sessions});
        }
        changed_.notify_all();
        return sessions;
    }

private:
    // A handler that stands in for the scripted answer of one kind of call, with the uses it has
    // left. A negative count is not decremented and so does not run out.
    struct replacement {
        scripted_handler handler;
        int times = -1;
    };

    /// One session's part in one conference, keyed by conference id and user token.
    struct joiner {
        // Set by a join and cleared by the first answer after it, so that a repeated answer does
        // not push the join messages again.
        bool answer_due = false;
        // The version of the last offer made for this session: 1 after a join, then one more for
        // each media start or stop.
        std::uint64_t offer_version = 1;
        /// The user id of its first answer; present from then until its leave.
        std::string user_id;
        bool present = false;
    };
    using joiner_key = std::pair<std::string, std::string>;

    reply answer_call(scripted_request call) {
        // A replaced call skips the scripted bookkeeping as well. If join is replaced, no answer
        // becomes due, and a later scripted answer for a session that has not joined before pushes
        // nothing.
        std::optional<scripted_handler> handler = take_replacement(call.call);
        reply answer;
        if (handler) {
            call.replaced = true;
            // The handler runs without the lock, so it may use the script itself, for example to
            // push a message or read the records.
            answer = (*handler)(call);
        } else {
            answer = scripted_answer(call);
        }
        call.status = answer.status;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The call is recorded before its reply is returned, so a client that has seen the
            // reply can rely on the call being in calls(). The status is filled in first because
            // the call is moved away here.
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
        return answer;
    }

    std::optional<scripted_handler> take_replacement(scripted_call call) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = replacements_.find(call);
        if (found == replacements_.end()) {
            return std::nullopt;
        }
        // Copied out before the entry may be erased, since erasing destroys the stored handler.
        // With times = 2 the first call lowers it to 1 and the second to 0, which removes the
        // entry; the third call gets the scripted answer again.
        scripted_handler handler = found->second.handler;
        if (found->second.times > 0 && --found->second.times == 0) {
            replacements_.erase(found);
        }
        return handler;
    }

    reply scripted_answer(const scripted_request& call) {
        // There is no default case, so a compiler with switch warnings can point out a new kind of
        // call that has no answer yet.
        switch (call.call) {
            case scripted_call::create:
                return on_create(call.request);
            case scripted_call::demo:
                return on_demo();
            case scripted_call::join:
                return on_join(call);
            case scripted_call::answer:
                return on_answer(call);
            case scripted_call::media_start:
            case scripted_call::media_stop:
                return on_media(call);
            case scripted_call::invite:
                return invite_reply();
            case scripted_call::decline:
                return decline_reply();
            case scripted_call::subscribe:
                return on_subscription(call, true);
            case scripted_call::unsubscribe:
                return on_subscription(call, false);
            case scripted_call::leave:
                return on_leave(call);
            case scripted_call::send:
                return on_send(call);
            case scripted_call::telemetry_configuration:
                return next_telemetry_configuration();
            // These calls change nothing in the script. They get a default reply and are still
            // recorded by answer_call.
            case scripted_call::candidates:
            case scripted_call::error:
            case scripted_call::audio_update:
            case scripted_call::audio_processing:
            case scripted_call::device_report:
            case scripted_call::webrtc_statistics:
            case scripted_call::hmx_dump:
                break;
        }
        return reply{};
    }

    reply on_create(const recorded_request& request) {
        const std::optional<json::object> body = object_body(request);
        if (!body) {
            return not_an_object();
        }
        std::optional<std::string> alias;
        if (const json::value* given = body->if_contains("alias"); given && given->is_string()) {
            alias = std::string(given->get_string());
        }
        // Held from the alias lookup to the insertion, so that no other holder of the lock can add
        // a conference with this alias in between.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (alias) {
            // A known alias returns the existing conference, with false where a new one passes
            // true. Its params are ignored and subscribers hear nothing.
            if (const scripted_conference* known = find_by_alias(*alias)) {
                return json_reply(conference_data(known->id, known->alias, false));
            }
        }
        scripted_conference made;
        made.id = unused_id();
        // Without a usable alias the conference goes by its id, so "conference-1" is then both id
        // and alias.
        made.alias = alias.value_or(made.id);
        made.made_by = scripted_conference::origin::create;
        // Values of the wrong type are skipped without an error and leave the field unset; on_join
        // then falls back to its defaults.
        if (const json::value* params = body->if_contains("params");
            params && params->is_object()) {
            if (const json::value* velto = params->get_object().if_contains("veltoVoice");
                velto && velto->is_bool()) {
                made.velto_voice = velto->get_bool();
            }
            if (const json::value* style = params->get_object().if_contains("spatialAudioStyle");
                style && style->is_string()) {
                made.spatial_audio_style = std::string(style->get_string());
            }
        }
        conferences_.push_back(made);
        reply answer = json_reply(conference_data(made.id, made.alias, true));
        // Subscribers hear of the conference after the creator has its reply. The conference is
        // captured by value, because a pointer into conferences_ could dangle by then, and the
        // shared pointer keeps the state alive until the callback has run.
        answer.after_written = [self = shared_from_this(), made] {
            self->notify_subscribers(made.id, made.alias,
                                     {conference_created_notification(made.id, made.alias)});
        };
        return answer;
    }

    reply on_demo() {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Searched by origin, not by alias, so a conference created under the alias "demo" is not
        // taken for this one. The first call makes the demo conference and later calls return the
        // same one.
        const auto known = std::find_if(
            conferences_.begin(), conferences_.end(),
            [](const auto& each) { return each.made_by == scripted_conference::origin::demo; });
        if (known != conferences_.end()) {
            return json_reply(conference_data(known->id, known->alias, false));
        }
        scripted_conference made;
        made.id = "demo-conference";
        made.alias = "demo";
        made.made_by = scripted_conference::origin::demo;
        conferences_.push_back(made);
        return json_reply(conference_data(made.id, made.alias, true));
    }

    reply on_join(const scripted_request& call) {
        const std::lock_guard<std::mutex> lock(mutex_);
        scripted_conference* conference = find_by_id(call.conference_id);
        // Joining an unknown id is no error: the conference is made on the spot, with the id as
        // its alias.
        if (!conference) {
            scripted_conference made;
            made.id = call.conference_id;
            made.alias = call.conference_id;
            made.made_by = scripted_conference::origin::join;
            conferences_.push_back(std::move(made));
            // Taken after the insertion, because push_back may move the elements and leave earlier
            // pointers dangling.
            conference = &conferences_.back();
        }
        ++conference->joins;
        // The first join of a token makes its entry and a later one reuses it, starting again at
        // offer version 1 with an answer due. `present` is left alone: it changes on an answer or
        // a leave, not here.
        joiner& joined = joiners_[{conference->id, header_value(call.request, "X-Token")}];
        joined.answer_due = true;
        joined.offer_version = 1;

        join_reply_options options;
        options.conference_id = conference->id;
        options.conference_alias = conference->alias;
        options.offer =
            scripted_offer(options_.participant.id, joined.offer_version, next_ice_password());
        options.candidates = {ice_candidate{}};
        // A setting of the script goes before the one the conference was created with. If neither
        // is set, the option stays unset.
        options.velto_voice = options_.velto_voice ? options_.velto_voice : conference->velto_voice;
        options.spatial_audio_style = conference->spatial_audio_style.value_or("individual");
        return json_reply(join_reply(options));
    }

    reply on_answer(const scripted_request& call) {
        const std::string token = header_value(call.request, "X-Token");
        std::string alias = call.conference_id;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Looked up with find, so that an answer without a join does not create a joiner. Such
            // an answer, or a second one after the same join, still gets a plain reply but causes
            // no pushes.
            const auto found = joiners_.find({call.conference_id, token});
            if (found == joiners_.end() || !found->second.answer_due) {
                return reply{};
            }
            found->second.answer_due = false;
            found->second.user_id = call.user_id;
            found->second.present = true;
            if (const scripted_conference* conference = find_by_id(call.conference_id)) {
                alias = conference->alias;
            }
        }
        reply answered;
        // The order matters to the client: first the participant's own pushes, then the speakers,
        // the invitation and the subscription notifications. Everything is captured by value,
        // since the request is gone when this runs.
        answered.after_written = [self = shared_from_this(), conference = call.conference_id, alias,
                                  token, user = call.user_id] {
            self->push_participant(conference, alias, token);
            self->push_after_join(conference, alias, token, user);
        };
        return answered;
    }

    reply on_leave(const scripted_request& call) {
        std::string alias = call.conference_id;
        notified_participant left;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found =
                joiners_.find({call.conference_id, header_value(call.request, "X-Token")});
            // Only a user who has answered can leave. A leave before the answer, or a second
            // leave, gets a plain reply and notifies nobody.
            if (found == joiners_.end() || !found->second.present) {
                return reply{};
            }
            // The entry stays in the map with its user id and offer version; clearing this flag is
            // what takes the user out of present_in.
            found->second.present = false;
            left.id = found->second.user_id;
            left.status = "LEFT";
            if (const scripted_conference* conference = find_by_id(call.conference_id)) {
                alias = conference->alias;
            }
        }
        reply answered;
        answered.after_written = [self = shared_from_this(), conference = call.conference_id, alias,
                                  left] {
            self->notify_subscribers(conference, alias,
                                     {participant_left_notification(conference, alias, left),
                                      conference_ended_notification(conference, alias)});
        };
        return answered;
    }

    // The pushed message comes from the scripted participant with the configured text, and goes to
    // the session that made the call. The body of the call is not read, and neither a join nor a
    // known conference is required.
    reply on_send(const scripted_request& call) {
        reply answered;
        answered.after_written = [self = shared_from_this(), conference = call.conference_id,
                                  token = header_value(call.request, "X-Token")] {
            self->push(conference,
                       json_text(conference_message_received(conference, self->options_.participant,
                                                             self->options_.message)),
                       token);
        };
        return answered;
    }

    /// Adds or removes the body's aliases for the requesting session; a subscription then hears
    /// the state of each of its conferences.
    reply on_subscription(const scripted_request& call, bool subscribe) {
        const std::optional<json::object> body = object_body(call.request);
        if (!body) {
            return not_an_object();
        }
        std::vector<std::string> aliases;
        if (const json::value* list = body->if_contains("subscriptions");
            list && list->is_array()) {
            // Entries that are not objects or have no string "conferenceAlias" are passed over, so
            // the remaining aliases still take effect. A missing list counts as an empty one.
            for (const json::value& each : list->get_array()) {
                const json::value* alias =
                    each.is_object() ? each.get_object().if_contains("conferenceAlias") : nullptr;
                if (alias && alias->is_string()) {
                    aliases.emplace_back(alias->get_string());
                }
            }
        }
        const std::string token = header_value(call.request, "X-Token");
        // Filled under the lock and pushed after the reply, so the messages show the state at the
        // time of the subscription even if somebody joins or leaves in between.
        std::vector<std::pair<std::string, json::object>> statuses;  // by conference id
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            std::set<std::string>& subscribed = subscriptions_[token];
            // A request names an alias once per notification type; its status goes out once.
            std::set<std::string> reported;
            for (const std::string& alias : aliases) {
                if (!subscribe) {
                    subscribed.erase(alias);
                    continue;
                }
                subscribed.insert(alias);
                if (!reported.insert(alias).second) {
                    continue;
                }
                const scripted_conference* known = find_by_alias(alias);
                // An alias no conference has yet can be subscribed to as well. Its status has no
                // "confId", no participants and "live" false, and the push is recorded under an
                // empty conference id.
                statuses.emplace_back(
                    known ? known->id : std::string(),
                    conference_status_notification(
                        known ? std::optional<std::string>(known->id) : std::nullopt, alias,
                        known ? present_in(known->id) : std::vector<notified_participant>()));
            }
        }
        reply answered;
        // Unsubscribing collects no statuses, so its reply gets no callback.
        if (!statuses.empty()) {
            answered.after_written = [self = shared_from_this(), statuses, token] {
                for (const auto& [conference_id, each] : statuses) {
                    self->push(conference_id, json_text(each), token);
                }
            };
        }
        return answered;
    }

    /// Who is in conference `id`: the participant and every user between a first answer and a
    /// leave, or nobody when no user is. With the lock held.
    std::vector<notified_participant> present_in(const std::string& id) const {
        std::vector<notified_participant> present;
        // The map is sorted by conference id and then token, so the users come out in the order of
        // their tokens and not in the order they joined.
        for (const auto& [key, joined] : joiners_) {
            if (key.first == id && joined.present) {
                notified_participant user;
                user.id = joined.user_id;
                present.push_back(user);
            }
        }
        if (!present.empty()) {
            notified_participant participant;
            participant.id = options_.participant.id;
            participant.name = options_.participant.name;
            // The participant goes first and is added only when a user is there, so two present
            // users give a list of three and none gives an empty list, which a status notification
            // shows as not live.
            present.insert(present.begin(), participant);
        }
        return present;
    }

    /// Pushes `messages` to every session subscribed to `alias`, in order.
    void notify_subscribers(const std::string& conference_id, const std::string& alias,
                            const std::vector<json::object>& messages) {
        // The tokens are collected under the lock and the pushes made after its release, because
        // push takes the same mutex. Each session gets its whole series of messages before the
        // next session gets its first.
        std::vector<std::string> tokens;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [token, aliases] : subscriptions_) {
                if (aliases.count(alias) != 0) {
                    tokens.push_back(token);
                }
            }
        }
        for (const std::string& token : tokens) {
            for (const json::object& each : messages) {
                push(conference_id, json_text(each), token);
            }
        }
    }

    /// On the service's thread, after the participant's pushes: the speakers, the invitation to
    /// the second conference, then the subscription notifications of the join.
    void push_after_join(const std::string& conference_id, const std::string& alias,
                         const std::string& token, const std::string& user_id) {
        const std::string& participant = options_.participant.id;
        // A copy, because options_ is const and the user id differs from one answer to the next.
        invitation_options invitation = options_.invitation;
        invitation.user_id = user_id;
        // The two speaker changes carry the same pair in opposite order, so the client sees the
        // participant lead first and then its own user. All three messages go to the session that
        // answered, subscribed or not.
        for (const json::object& each :
             {active_speaker_change(conference_id, {participant, user_id}),
              active_speaker_change(conference_id, {user_id, participant}),
              invitation_received(invitation)}) {
            push(conference_id, json_text(each), token);
        }
        std::vector<notified_participant> present;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Read now and not when the answer came in, so the active-participants event reflects
            // anyone who has joined or left since.
            present = present_in(conference_id);
        }
        notified_participant joined;
        joined.id = user_id;
        notify_subscribers(conference_id, alias,
                           {participant_joined_notification(conference_id, alias, joined),
                            active_participants_event(conference_id, alias, present)});
    }

    reply on_media(const scripted_request& call) {
        if (call.user_id == options_.participant.id) {
            // Another participant's audio, started or stopped for this side only: the media of
            // the session stay as they are, so no new offer.
            media_reply_options answered;
            answered.user_id = call.user_id;
            return json_reply(media_reply(answered));
        }
        std::uint64_t version = 0;
        std::string ice_password;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A session that never joined gets a fresh entry here, and its first media call is
            // answered with version 2.
            joiner& joined = joiners_[{call.conference_id, header_value(call.request, "X-Token")}];
            // Raised before use, so each new offer differs from the last: the join sent version 1,
            // the first start or stop sends 2 and the next one 3. Version and password are copied
            // out so the offer can be built without the lock.
            version = ++joined.offer_version;
            ice_password = next_ice_password();
        }
        return json_reply(start_stop_media_response(
            call.user_id, scripted_offer(options_.participant.id, version, ice_password)));
    }

    reply next_telemetry_configuration() {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t last = options_.telemetry_configurations.size() - 1;
        // Sends the configurations in turn and then repeats the last one: with three of them the
        // calls get index 0, 1, 2, 2 and so on.
        return options_.telemetry_configurations[std::min(configurations_sent_++, last)];
    }

    /// On the service's thread, once the answer's reply has been written.
    void push_participant(const std::string& conference_id, const std::string& alias,
                          const std::string& token) {
        // The participant is first announced as "CONNECTING" and then updated to its configured
        // status, so the client sees a change of state. The copy leaves the configured participant
        // as it was.
        service_participant added = options_.participant;
        added.status = "CONNECTING";
        for (const std::string& message :
             {json_text(participant_added(conference_id, added, alias)),
              json_text(participant_updated(conference_id, options_.participant))}) {
            push(conference_id, message, token);
        }
    }

    /// The next offer's "a=ice-pwd"; empty for the default one. With the lock held.
    std::string next_ice_password() {
        if (options_.offer_ice_password.empty()) {
            return {};
        }
        // The counter runs across all conferences and sessions, so no two offers share a password:
        // "pw" gives "pw-1", then "pw-2". Since it changes shared state, on_join and on_media call
        // it under the lock.
        return options_.offer_ice_password + "-" + std::to_string(++offers_made_);
    }

    // Gives null when there is none. The pointer holds until conferences_ grows, so use it under
    // the lock and before any insertion.
    scripted_conference* find_by_id(const std::string& id) {
        const auto found = std::find_if(conferences_.begin(), conferences_.end(),
                                        [&](const auto& each) { return each.id == id; });
        return found == conferences_.end() ? nullptr : &*found;
    }

    // Two conferences can share an alias, for instance when a client joins the id "demo" and the
    // demo conference is made as well. The one made first is then found.
    const scripted_conference* find_by_alias(const std::string& alias) const {
        const auto found = std::find_if(conferences_.begin(), conferences_.end(),
                                        [&](const auto& each) { return each.alias == alias; });
        return found == conferences_.end() ? nullptr : &*found;
    }

    /// "conference-<n>" for the lowest n that no conference has yet.
    std::string unused_id() {
        while (true) {
            // A client may already have taken such an id by joining it: after a join of
            // "conference-1", the first create gets "conference-2". The counter need not go back,
            // because conferences are not removed.
            std::string id = "conference-" + std::to_string(++conferences_made_);
            if (!find_by_id(id)) {
                return id;
            }
        }
    }

    server& service_;
    // Const after construction, so the service's thread and the test may read it without the lock.
    const conference_script_options options_;
    // Guards the changing members below. It is not recursive: methods that lock it must not call
    // one another while holding it, and helpers such as find_by_id and present_in rely on their
    // caller's lock.
    mutable std::mutex mutex_;
    // Signalled when a call or a push has been recorded; both waits share it and check their own
    // condition again. Changes to conferences or subscriptions alone wake nobody.
    mutable std::condition_variable changed_;
    std::map<scripted_call, replacement> replacements_;
    // Pointers into it are kept only while the lock is held.
    std::vector<scripted_conference> conferences_;
    std::map<joiner_key, joiner> joiners_;
    std::vector<scripted_request> calls_;
    std::vector<scripted_push> pushes_;
    /// The aliases each session (by user token) is subscribed to.
    std::map<std::string, std::set<std::string>> subscriptions_;
    std::size_t configurations_sent_ = 0;
    unsigned long long conferences_made_ = 0;
    unsigned long long offers_made_ = 0;
};

conference_script::conference_script(server& service, conference_script_options options)
    : state_(std::make_shared<state>(service, std::move(options))) {
    add_session_routes(service);
    std::vector<std::pair<std::string, std::string>> installed;
    for (const call_route& each : call_routes()) {
        const std::pair<std::string, std::string> key{each.method, each.route};
        // Rows that share a method and route need a single handler, since serve searches all the
        // rows of that route. Without this check the same route would be registered once per row.
        if (std::find(installed.begin(), installed.end(), key) != installed.end()) {
            continue;
        }
        installed.push_back(key);
        // Holds the shared state and not `this`, so the handler stays usable after the
        // conference_script is gone. The route is copied in as the key by which serve finds its
        // rows.
        route_handler handler = [state = state_,
                                 route = each.route](const recorded_request& request) {
            return state->serve(request, route);
        };
        // The kind of route must fit the rows it stands for. "/v1/conferences/create" also lies
        // below the "/v1/conferences/" prefix, but a request that came in through the prefix would
        // find no row for it and get a 404.
        if (each.segments.empty()) {
            service.add_route(each.method, each.route, std::move(handler));
        } else {
            service.add_prefix_route(each.method, each.route, std::move(handler));
        }
    }
}

// Gives up this object's share of the state and does not unregister the routes: they keep
// answering for as long as the service holds their handlers.
conference_script::~conference_script() = default;

void conference_script::replace(scripted_call call, scripted_handler handler, int times) {
    state_->replace(call, std::move(handler), times);
}

// Wraps the fixed reply in a handler, which returns a fresh copy for each call, so one reply can
// serve any number of them.
void conference_script::replace(scripted_call call, reply answer, int times) {
    state_->replace(
        call, [answer = std::move(answer)](const scripted_request&) { return answer; }, times);
}

void conference_script::restore(scripted_call call) {
    state_->restore(call);
}

std::vector<scripted_request> conference_script::calls() const {
    return state_->calls();
}

bool conference_script::wait_for_calls(
    const std::function<bool(const std::vector<scripted_request>&)>& condition,
    std::chrono::milliseconds timeout) const {
    return state_->wait_for_calls(condition, timeout);
}

bool conference_script::wait_for(scripted_call call, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    // Counts calls of this kind since the last forget_records, replaced ones included. More than
    // `count` also satisfies it, so a call that arrives early is not missed.
    return state_->wait_for_calls(
        [call, count](const std::vector<scripted_request>& calls) {
            return static_cast<std::size_t>(std::count_if(
                       calls.begin(), calls.end(),
                       [call](const auto& each) { return each.call == call; })) >= count;
        },
        timeout);
}

std::vector<scripted_conference> conference_script::conferences() const {
    return state_->conferences();
}

std::vector<scripted_push> conference_script::pushes() const {
    return state_->pushes();
}

void conference_script::forget_records() {
    state_->forget_records();
}

bool conference_script::wait_for_pushes(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    return state_->wait_for_pushes(count, timeout);
}

std::size_t conference_script::push(const std::string& conference_id,
                                    const boost::json::object& message,
                                    const std::string& user_token) {
    // An empty token reaches every session. The test may call this at any time except from within
    // a wait condition, where the lock is already held.
    return state_->push(conference_id, json_text(message), user_token);
}

}  // namespace local_service
