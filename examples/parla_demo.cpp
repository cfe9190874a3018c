// A host program of the library that goes through a whole conference: it creates the library
// object with an access token, opens a session for a demo user and prints what the service
// knows of it, subscribes to the notifications about its conference's alias, creates the
// conference and joins it with spatial audio, audio on and video off, waits for the other
// participant and the speakers, mutes and unmutes itself, its output and the other participant,
// stops and restarts its audio, places the scene and the other participant, reads the audio
// levels, sends a message and waits for the answer, declines the invitation it receives,
// leaves, closes the session and destroys the library. With --demo it joins the service's demo
// conference instead, waits for the other participant and leaves.
//
// It prints one line per conference status, participant, track, speaker change, message,
// invitation, level reading and subscription notification. Every step waits for its result or
// for the event it needs; any failure ends the program with a non-zero exit code.
//
//   parla_demo [--demo] [access-token]
//
// Without a token it makes a test token at run time that expires an hour later: the library
// blocks an expired token before any request carries it. The service it talks to is the
// library's default, or the host that ZARVO_PARLA_SERVICE_HOST names (scripts/demo.sh runs it
// against the local service's conference mode this way).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/conference_info.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/services/audio.hpp"
#include "zarvo/parla/services/conference.hpp"
#include "zarvo/parla/services/session.hpp"
#include "zarvo/parla/session_events.hpp"

namespace {

/// How long the demo waits for one operation; the library's own deadlines end it sooner.
constexpr std::chrono::seconds operation_limit(60);

std::string base64url(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string encoded;
    unsigned bits = 0;
    int held = 0;
    for (const unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            encoded += alphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) {
        encoded += alphabet[(bits << (6 - held)) & 0x3F];
    }
    return encoded;
}

/// A JSON Web Token issued now that expires an hour later, with a signature nobody checks.
std::string demo_token() {
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const std::string payload = R"({"iss":"parla-demo","iat":)" + std::to_string(now) +
                                R"(,"exp":)" + std::to_string(now + 3600) + "}";
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload) + "." +
           base64url("parla-demo-signature");
}

/// Waits for `result` on this thread: its value, or its error thrown here.
template <class T>
T wait_for(zarvo::parla::service_result<T>&& result) {
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> outcome = done->get_future();
    std::move(result)
        .then([done](auto&&... value) { done->set_value(std::forward<decltype(value)>(value)...); })
        .on_error([done](std::exception_ptr&& error) { done->set_exception(std::move(error)); });
    if (outcome.wait_for(operation_limit) != std::future_status::ready) {
        throw std::runtime_error("no answer within " + std::to_string(operation_limit.count()) +
                                 " s");
    }
    return outcome.get();
}

const char* or_none(const std::string& text) {
    return text.empty() ? "(none)" : text.c_str();
}

void print(const zarvo::parla::services::session::user_info& user) {
    std::printf("  name: %s\n", or_none(user.name));
    std::printf("  external id: %s\n", or_none(user.external_id));
    std::printf("  avatar URL: %s\n", or_none(user.avatar_url));
    std::printf("  participant id: %s\n",
                user.participant_id ? or_none(*user.participant_id) : "(none)");
}

const char* status_name(zarvo::parla::conference_status status) {
    static const char* const names[] = {"creating", "created", "joining",   "joined",
                                        "leaving",  "left",    "destroyed", "error"};
    const auto index = static_cast<std::size_t>(status);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "unknown";
}

const char* participant_status_name(const std::optional<zarvo::parla::participant_status>& status) {
    static const char* const names[] = {"reserved", "connecting", "on air",  "declined",
                                        "inactive", "left",       "warning", "error"};
    if (!status) {
        return "(none)";
    }
    const auto index = static_cast<std::size_t>(*status);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "unknown";
}

const char* participant_name(const zarvo::parla::participant_info& who) {
    return who.info.name ? who.info.name->c_str() : "no name";
}

/// Prints the events as they come (on the library's thread) and lets the main thread wait for
/// the ones a step needs, by name.
class demo_watch {
public:
    /// Marks `milestone` as reached.
    void reach(const std::string& milestone) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reached_.insert(milestone);
        changed_.notify_all();
    }

    /// Waits until `milestone` is reached; throws when it is not within `event_limit`.
    void wait(const std::string& milestone) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, event_limit, [&] { return reached_.count(milestone) > 0; })) {
            throw std::runtime_error("no " + milestone + " within " +
                                     std::to_string(event_limit.count()) + " s");
        }
    }

    /// The conference of the last invitation received.
    std::string invited_conference() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return invited_;
    }

    void on(const zarvo::parla::conference_status_updated& event) {
        std::printf("conference status: %s %s\n", status_name(event.status),
                    or_none(event.conference_id));
    }
    void on(const zarvo::parla::participant_added& event) {
        participant_changed("added", event.participant);
    }
    void on(const zarvo::parla::participant_updated& event) {
        participant_changed("updated", event.participant);
    }
    void on(const zarvo::parla::audio_track_added& event) {
        std::printf("audio track added: %s of %s\n", event.track_id.c_str(),
                    event.participant_id.c_str());
    }
    void on(const zarvo::parla::audio_track_removed& event) {
        std::printf("audio track removed: %s of %s\n", event.track_id.c_str(),
                    event.participant_id.c_str());
    }
    void on(const zarvo::parla::video_track_added& event) {
        std::printf("video track added: %s of %s\n", event.track_id.c_str(),
                    event.participant_id.c_str());
    }
    void on(const zarvo::parla::video_track_removed& event) {
        std::printf("video track removed: %s of %s\n", event.track_id.c_str(),
                    event.participant_id.c_str());
    }
    void on(const zarvo::parla::active_speaker_change& event) {
        std::string speakers;
        for (const std::string& each : event.active_speakers) {
            speakers += speakers.empty() ? each : ", " + each;
        }
        std::printf("active speakers: %s\n", or_none(speakers));
        reach("speaker change");
    }
    void on(const zarvo::parla::conference_message_received& event) {
        std::printf("message from %s: %s\n", event.user_id.c_str(), event.message.c_str());
        reach("message");
    }
    void on(const zarvo::parla::conference_invitation_received& event) {
        std::printf("invitation to %s (alias %s) from %s\n", event.conference_id.c_str(),
                    or_none(event.conference_alias),
                    event.sender_info.name ? event.sender_info.name->c_str() : "no name");
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            invited_ = event.conference_id;
        }
        reach("invitation");
    }
    void on(const zarvo::parla::subscription_events::conference_status& event) {
        std::printf("notification: conference %s is %s, %zu participants\n",
                    event.conference.alias.c_str(), event.live ? "live" : "not live",
                    event.participants.size());
        reach("conference status notification");
    }
    void on(const zarvo::parla::subscription_events::conference_created& event) {
        notified("created", event.conference);
        reach("conference created notification");
    }
    void on(const zarvo::parla::subscription_events::conference_ended& event) {
        notified("ended", event.conference);
        reach("conference ended notification");
    }
    void on(const zarvo::parla::subscription_events::participant_joined& event) {
        std::printf("notification: %s joined %s\n", event.participant.user_id.c_str(),
                    event.conference.alias.c_str());
        reach("participant joined notification");
    }
    void on(const zarvo::parla::subscription_events::participant_left& event) {
        std::printf("notification: %s left %s\n", event.participant.user_id.c_str(),
                    event.conference.alias.c_str());
        reach("participant left notification");
    }
    void on(const zarvo::parla::subscription_events::active_participants& event) {
        std::printf("notification: %d active in %s\n", event.participant_count,
                    event.conference.alias.c_str());
        reach("active participants notification");
    }

private:
    /// How long the demo waits for an event a step needs; it normally comes at once.
    static constexpr std::chrono::seconds event_limit{10};

    void participant_changed(const char* what, const zarvo::parla::participant_info& who) {
        std::printf("participant %s: %s (%s), %s\n", what, who.user_id.c_str(),
                    participant_name(who), participant_status_name(who.status));
        if (who.status == zarvo::parla::participant_status::on_air) {
            reach("participant on air");
        }
    }

    static void notified(const char* what, const zarvo::parla::subscription_events::conference& c) {
        std::printf("notification: conference %s %s\n", c.alias.c_str(), what);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> reached_;
    std::string invited_;
};

using connection_list = std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>>;

/// Registers a handler of E on `service` that hands each event to the watch.
template <class E, class Service>
void watch_event(Service& service, demo_watch& watch, connection_list& connections) {
    connections.push_back(wait_for(service.add_event_handler(
        zarvo::parla::event_handler<E>([&watch](const E& event) { watch.on(event); }))));
}

/// Registers the watch's handlers; they stay registered while the returned connections live.
connection_list watch_events(zarvo::parla::sdk& library, demo_watch& watch) {
    namespace events = zarvo::parla::subscription_events;
    connection_list connections;
    zarvo::parla::services::conference& conference = library.conference();
    watch_event<zarvo::parla::conference_status_updated>(conference, watch, connections);
    watch_event<zarvo::parla::participant_added>(conference, watch, connections);
    watch_event<zarvo::parla::participant_updated>(conference, watch, connections);
    watch_event<zarvo::parla::audio_track_added>(conference, watch, connections);
    watch_event<zarvo::parla::audio_track_removed>(conference, watch, connections);
    watch_event<zarvo::parla::video_track_added>(conference, watch, connections);
    watch_event<zarvo::parla::video_track_removed>(conference, watch, connections);
    watch_event<zarvo::parla::active_speaker_change>(conference, watch, connections);
    watch_event<zarvo::parla::conference_message_received>(conference, watch, connections);
    watch_event<zarvo::parla::conference_invitation_received>(conference, watch, connections);
    zarvo::parla::services::session& session = library.session();
    watch_event<events::conference_status>(session, watch, connections);
    watch_event<events::conference_created>(session, watch, connections);
    watch_event<events::conference_ended>(session, watch, connections);
    watch_event<events::participant_joined>(session, watch, connections);
    watch_event<events::participant_left>(session, watch, connections);
    watch_event<events::active_participants>(session, watch, connections);
    return connections;
}

/// The alias of the conference the demo makes, and the notifications it subscribes to about it.
const char* const demo_alias = "parla-demo";

std::vector<zarvo::parla::notification_subscription> demo_subscriptions() {
    using type = zarvo::parla::notification_subscription_type;
    std::vector<zarvo::parla::notification_subscription> subscriptions;
    for (const type each :
         {type::conference_created, type::conference_ended, type::participant_joined,
          type::participant_left, type::active_participants}) {
        subscriptions.push_back({demo_alias, each});
    }
    return subscriptions;
}

/// The other participant's id, as the first participant other than the user on air.
std::string other_participant(const zarvo::parla::conference_info& joined,
                              const std::optional<std::string>& own_id) {
    for (const auto& [id, participant] : joined.participants) {
        if (!own_id || id != *own_id) {
            return id;
        }
    }
    throw std::runtime_error("the conference lists no other participant");
}

/// The calls of the joined conference: mutes, the local audio, the spatial scene and the levels.
void use_the_conference(zarvo::parla::sdk& library, const std::string& other) {
    zarvo::parla::services::conference& conference = library.conference();
    wait_for(conference.mute(true));
    wait_for(conference.mute(false));
    std::printf("muted and unmuted\n");
    wait_for(conference.mute_output(true));
    wait_for(conference.mute_output(false));
    std::printf("output muted and unmuted\n");
    wait_for(conference.remote_mute(true, other));
    wait_for(conference.remote_mute(false, other));
    std::printf("%s muted and unmuted for everyone\n", other.c_str());

    wait_for(library.audio().local().stop());
    std::printf("local audio stopped\n");
    wait_for(library.audio().local().start());
    std::printf("local audio started\n");

    wait_for(conference.set_spatial_environment({1, 1, 1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
    wait_for(conference.set_spatial_direction({0, 90, 0}));
    wait_for(conference.set_spatial_position(other, {1, 0, 0}));
    std::printf("spatial scene set, %s placed at (1, 0, 0)\n", other.c_str());

    for (const zarvo::parla::audio_level& level : wait_for(conference.get_all_audio_levels())) {
        std::printf("audio level of %s: %.2f\n", level.participant_id.c_str(), level.level);
    }
    std::printf("audio level of %s alone: %.2f\n", other.c_str(),
                wait_for(conference.get_audio_level(other)));
}

/// The whole road: subscribe, create, join with spatial audio, the in-call operations, a
/// message each way, the invitation declined, and the leave.
void run_whole_conference(zarvo::parla::sdk& library, demo_watch& watch,
                          const std::optional<std::string>& own_id) {
    zarvo::parla::services::conference& conference = library.conference();
    wait_for(library.session().subscribe(demo_subscriptions()));
    std::printf("subscribed to the notifications about %s\n", demo_alias);
    watch.wait("conference status notification");

    zarvo::parla::services::conference::conference_options options;
    options.alias = demo_alias;
    const zarvo::parla::conference_info created = wait_for(conference.create(options));
    std::printf("conference created: %s, alias %s\n", created.id.c_str(),
                created.alias ? or_none(*created.alias) : "(none)");
    // The service announces a creation only for a conference it made for this request; a
    // service that already knew the alias (a second run) announces none.
    if (created.is_new) {
        watch.wait("conference created notification");
    }

    zarvo::parla::services::conference::join_options join;
    join.connection.spatial_audio = true;
    join.constraints.audio = true;
    join.constraints.video = false;
    const zarvo::parla::conference_info joined = wait_for(conference.join(created, join));
    std::printf("conference joined: %s, alias %s\n", joined.id.c_str(),
                joined.alias ? or_none(*joined.alias) : "(none)");
    watch.wait("participant on air");
    watch.wait("speaker change");
    watch.wait("participant joined notification");
    watch.wait("active participants notification");

    const zarvo::parla::conference_info current = wait_for(conference.get_current_conference());
    use_the_conference(library, other_participant(current, own_id));

    wait_for(conference.send("Hello from the demo"));
    std::printf("message sent\n");
    watch.wait("message");

    watch.wait("invitation");
    const std::string invited = watch.invited_conference();
    wait_for(conference.decline_invitation(invited));
    std::printf("invitation to %s declined\n", invited.c_str());

    wait_for(conference.leave());
    std::printf("conference left\n");
    watch.wait("participant left notification");
    watch.wait("conference ended notification");
}

/// The service's demo conference: join, wait for the other participant, leave.
void run_service_demo(zarvo::parla::services::conference& conference, demo_watch& watch) {
    const zarvo::parla::conference_info joined = wait_for(conference.demo(false));
    std::printf("conference joined: %s, alias %s\n", joined.id.c_str(),
                joined.alias ? or_none(*joined.alias) : "(none)");
    watch.wait("participant on air");
    wait_for(conference.leave());
    std::printf("conference left\n");
}

void run_session(zarvo::parla::sdk& library, demo_watch& watch, bool service_demo) {
    // Dropping a connection leaves its handler registered: the handlers go with the library,
    // which `watch` outlives.
    const connection_list connections = watch_events(library, watch);

    zarvo::parla::services::session& session = library.session();
    zarvo::parla::services::session::user_info user{"Demo User", "demo-user", "", std::nullopt};
    wait_for(session.open(std::move(user)));
    std::printf("session opened\n");
    const zarvo::parla::services::session::user_info opened = wait_for(session.session_info());
    print(opened);

    if (service_demo) {
        run_service_demo(library.conference(), watch);
    } else {
        run_whole_conference(library, watch, opened.participant_id);
    }

    wait_for(session.close());
    std::printf("session closed\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool service_demo = false;
    int next = 1;
    if (next < argc && std::strcmp(argv[next], "--demo") == 0) {
        service_demo = true;
        ++next;
    }
    const std::string access_token = next < argc ? argv[next] : demo_token();
    try {
        zarvo::parla::sdk::log_settings logging;
        logging.sdk_log_level = zarvo::parla::log_level::info;
        zarvo::parla::sdk::set_log_settings(logging);

        // Called on the library's own thread when the token is due for renewal. A real host
        // fetches a new token from its back end, here or later from any thread, and answers
        // once; this one has no other token and answers with the same.
        auto refresh = [access_token](std::unique_ptr<zarvo::parla::refresh_token> answer) {
            std::printf("the library asks for a new access token\n");
            (*answer)(std::string(access_token));
        };
        // Made before the library and destroyed after it, as the library's handlers call it
        // until the library is gone, even when a step fails.
        demo_watch watch;
        std::unique_ptr<zarvo::parla::sdk> library =
            zarvo::parla::sdk::create(access_token, std::move(refresh));
        std::printf("library created\n");
        run_session(*library, watch, service_demo);
        library.reset();
        std::printf("library destroyed\n");
    } catch (const zarvo::parla::jwt_exception& e) {
        std::fprintf(stderr, "the access token cannot be read: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
