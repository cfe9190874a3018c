// Runs the local service until SIGINT or SIGTERM, printing every request it receives.
//
//   parla_local_service [--mode plain|session|conference]
//                       [--certificate localhost|wrong-host|expired|unknown-ca]
//                       [--tls default|1.3-only|1.1-only] [--certificate-dir DIR]
//                       [--route METHOD TARGET STATUS BODY]...
//
// Every mode answers GET "/local-service/health" and WebSocket upgrades at "/v2/session".
//   plain    (the default) nothing else but the --route routes
//   session  a client's session as well: identification (its "wsUri" leads back here), the
//            telemetry configuration and uploads, logout and subscriptions (session_routes.hpp)
//   conference a session's routes and a scripted conference service: create, demo, join with a
//            second participant, the in-call calls, and telemetry with every kind on
//            (conference_script.hpp)
// Routes given with --route replace those of the mode for the same method and target.
//
// Port 443 needs privilege; without root, run it inside a network namespace, for example
// `unshare -rn sh -c 'ip link set lo up && parla_local_service'`.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_service/conference_script.hpp"
#include "local_service/server.hpp"
#include "local_service/session_routes.hpp"

namespace {

enum class mode { plain, session, conference };

struct route_argument {
    std::string method;
    std::string target;
    local_service::reply answer;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << problem << "\n"
              << "usage: parla_local_service [--mode plain|session|conference] "
                 "[--certificate localhost|wrong-host|expired|"
                 "unknown-ca] [--tls default|1.3-only|1.1-only] [--certificate-dir DIR] "
                 "[--route METHOD TARGET STATUS BODY]...\n";
    std::exit(2);
}

template <class Value>
Value choose(const std::map<std::string, Value>& table, const std::string& name,
             const std::string& option) {
    const auto found = table.find(name);
    if (found == table.end()) {
        usage("unknown value for " + option + ": " + name);
    }
    return found->second;
}

void print(const local_service::recorded_request& request) {
    std::cout << request.method << ' ' << request.target << " (connection " << request.connection
              << ")\n";
    for (const auto& [name, value] : request.headers) {
        std::cout << "  " << name << ": " << value << '\n';
    }
    if (!request.body.empty()) {
        std::cout << "  " << request.body.size() << " bytes of body\n";
    }
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    using local_service::certificate;
    using local_service::tls_versions;
    static const std::map<std::string, certificate> certificates = {
        {"localhost", certificate::localhost},
        {"wrong-host", certificate::wrong_host},
        {"expired", certificate::expired},
        {"unknown-ca", certificate::unknown_ca}};
    static const std::map<std::string, tls_versions> versions = {
        {"default", tls_versions::tls12_and_up},
        {"1.3-only", tls_versions::tls13_only},
        {"1.1-only", tls_versions::tls11_only}};

    static const std::map<std::string, mode> modes = {
        {"plain", mode::plain}, {"session", mode::session}, {"conference", mode::conference}};

    local_service::options settings;
    mode served = mode::plain;
    std::vector<route_argument> routes;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto value = [&](std::size_t offset) -> const std::string& {
            if (i + offset >= args.size()) {
                usage("missing value for " + args[i]);
            }
            return args[i + offset];
        };
        if (args[i] == "--mode") {
            served = choose(modes, value(1), args[i]);
            i += 1;
        } else if (args[i] == "--certificate") {
            settings.identity = choose(certificates, value(1), args[i]);
            i += 1;
        } else if (args[i] == "--tls") {
            settings.versions = choose(versions, value(1), args[i]);
            i += 1;
        } else if (args[i] == "--certificate-dir") {
            settings.certificate_dir = value(1);
            i += 1;
        } else if (args[i] == "--route") {
            const auto status = static_cast<unsigned>(std::strtoul(value(3).c_str(), nullptr, 10));
            routes.push_back({value(1), value(2), {status, {}, value(4), {}}});
            i += 4;
        } else {
            usage("unknown option " + args[i]);
        }
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the service's thread starts, so that only sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        local_service::server service(settings);
        service.add_route("GET", "/local-service/health", local_service::reply{200, {}, "ok", {}});
        std::optional<local_service::conference_script> script;
        if (served == mode::session) {
            local_service::add_session_routes(service);
        } else if (served == mode::conference) {
            script.emplace(service);
        }
        for (auto& route : routes) {
            service.add_route(route.method, route.target, route.answer);
        }
        std::cout << "serving on port " << settings.port << "; clients trust "
                  << local_service::test_ca_file(settings) << std::endl;

        // Requests are printed here, never on the service's own thread.
        std::atomic<bool> stopping{false};
        std::thread printer([&] {
            std::size_t printed = 0;
            while (!stopping) {
                service.wait_for_requests(printed + 1, std::chrono::milliseconds(100));
                const auto received = service.requests();
                for (; printed < received.size(); ++printed) {
                    print(received[printed]);
                }
            }
        });
        int received_signal = 0;
        sigwait(&stop_signals, &received_signal);
        stopping = true;
        printer.join();
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "parla_local_service: " << failure.what() << std::endl;
        return 1;
    }
}
