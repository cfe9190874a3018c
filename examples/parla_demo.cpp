// A host program of the library: it creates the library object with an access token, logs what
// the library does at info level, and destroys it again. It grows with the library into a full
// conference run.
//
//   parla_demo [access-token]
//
// Without an argument it uses a built-in test token whose expiry lies in the past, which the
// library accepts and expires at once.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/sdk.hpp"

namespace {

// {"alg":"HS256","typ":"JWT"} . {"iss":"parla-demo","iat":1577836800,"exp":1577840400} .
// a signature nobody checks.
constexpr char expired_test_token[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJwYXJsYS1kZW1vIiwiaWF0IjoxNTc3ODM2ODAwLCJleHAiOjE1Nzc4NDA0MDB9."
    "cGFybGEtZGVtby1zaWduYXR1cmU";

}  // namespace

int main(int argc, char** argv) {
    const std::string access_token = argc > 1 ? argv[1] : expired_test_token;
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
