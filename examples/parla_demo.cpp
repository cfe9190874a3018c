// A host program of the library: it creates the library object with an access token, opens a
// session for a demo user and prints what the service knows of it, subscribes to the
// notifications about one conference alias and withdraws them again, closes the session and
// destroys the library. Every step waits for its result; any failure ends the program with a
// non-zero exit code. It grows with the library into a full conference run.
//
//   parla_demo [access-token]
//
// Without an argument it makes a test token at run time that expires an hour later: the library
// blocks an expired token before any request carries it. The service it talks to is the
// library's default, or the host that ZARVO_PARLA_SERVICE_HOST names (scripts/demo.sh runs it
// against the local service this way).
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/notification_subscription.hpp"
#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/sdk.hpp"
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

void run_session(zarvo::parla::services::session& session) {
    zarvo::parla::services::session::user_info user{"Demo User", "demo-user", "", std::nullopt};
    wait_for(session.open(std::move(user)));
    std::printf("session opened\n");
    print(wait_for(session.session_info()));

    const std::vector<zarvo::parla::notification_subscription> subscriptions = {
        {"parla-demo", zarvo::parla::notification_subscription_type::participant_joined}};
    wait_for(session.subscribe(subscriptions));
    std::printf("subscribed to participants joining \"parla-demo\"\n");
    wait_for(session.unsubscribe(subscriptions));
    std::printf("unsubscribed\n");

    wait_for(session.close());
    std::printf("session closed\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string access_token = argc > 1 ? argv[1] : demo_token();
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
        run_session(library->session());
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
