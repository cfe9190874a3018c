// A host program of the library: it creates the library object with an access token, opens a
// session for a demo user and prints what the service knows of it, creates a conference with an
// alias and joins it with audio on and video off (or, with --demo, joins the service's demo
// conference), prints every status change and every participant added or updated, waits for
// the other participant, leaves, closes the session and destroys the library. Every step waits
// for its result; any failure ends the program with a non-zero exit code.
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
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/conference_info.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/services/conference.hpp"
#include "zarvo/parla/services/session.hpp"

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

/// Prints the conference's events as they come (on the library's thread) and lets the main
/// thread wait until another participant is on air.
class conference_watch {
public:
    void status_changed(const zarvo::parla::conference_status_updated& event) {
        std::printf("conference status: %s %s\n", status_name(event.status),
                    or_none(event.conference_id));
    }

    void participant_changed(const char* what, const zarvo::parla::participant_info& who) {
        std::printf("participant %s: %s (%s), %s\n", what, who.user_id.c_str(),
                    who.info.name ? who.info.name->c_str() : "no name",
                    participant_status_name(who.status));
        if (who.status == zarvo::parla::participant_status::on_air) {
            const std::lock_guard<std::mutex> lock(mutex_);
            on_air_ = true;
            changed_.notify_all();
        }
    }

    bool wait_for_participant(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return on_air_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool on_air_ = false;
};

/// How long the demo waits for the other participant of the conference.
constexpr std::chrono::seconds participant_limit(10);

/// Registers the watch's handlers; they stay registered while the returned connections live.
std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>> watch_conference(
    zarvo::parla::services::conference& conference, conference_watch& watch) {
    std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>> connections;
    connections.push_back(wait_for(conference.add_event_handler(
        zarvo::parla::event_handler<zarvo::parla::conference_status_updated>(
            [&watch](const zarvo::parla::conference_status_updated& event) {
                watch.status_changed(event);
            }))));
    connections.push_back(wait_for(
        conference.add_event_handler(zarvo::parla::event_handler<zarvo::parla::participant_added>(
            [&watch](const zarvo::parla::participant_added& event) {
                watch.participant_changed("added", event.participant);
            }))));
    connections.push_back(wait_for(
        conference.add_event_handler(zarvo::parla::event_handler<zarvo::parla::participant_updated>(
            [&watch](const zarvo::parla::participant_updated& event) {
                watch.participant_changed("updated", event.participant);
            }))));
    return connections;
}

/// Creates and joins a conference (or the service's demo conference), waits for the other
/// participant, then leaves.
void run_conference(zarvo::parla::services::conference& conference, bool service_demo) {
    conference_watch watch;
    const auto connections = watch_conference(conference, watch);

    zarvo::parla::conference_info joined;
    if (service_demo) {
        joined = wait_for(conference.demo(false));
    } else {
        zarvo::parla::services::conference::conference_options options;
        options.alias = "parla-demo";
        const zarvo::parla::conference_info created = wait_for(conference.create(options));
        std::printf("conference created: %s, alias %s\n", created.id.c_str(),
                    created.alias ? or_none(*created.alias) : "(none)");
        zarvo::parla::services::conference::join_options join;
        join.constraints.audio = true;
        join.constraints.video = false;
        joined = wait_for(conference.join(created, join));
    }
    std::printf("conference joined: %s, alias %s\n", joined.id.c_str(),
                joined.alias ? or_none(*joined.alias) : "(none)");

    if (!watch.wait_for_participant(participant_limit)) {
        throw std::runtime_error("no other participant on air within " +
                                 std::to_string(participant_limit.count()) + " s");
    }
    std::printf("the other participant is on air\n");

    wait_for(conference.leave());
    std::printf("conference left\n");
}

void run_session(zarvo::parla::sdk& library, bool service_demo) {
    zarvo::parla::services::session& session = library.session();
    zarvo::parla::services::session::user_info user{"Demo User", "demo-user", "", std::nullopt};
    wait_for(session.open(std::move(user)));
    std::printf("session opened\n");
    print(wait_for(session.session_info()));

    run_conference(library.conference(), service_demo);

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
        std::unique_ptr<zarvo::parla::sdk> library =
            zarvo::parla::sdk::create(access_token, std::move(refresh));
        std::printf("library created\n");
        run_session(*library, service_demo);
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
