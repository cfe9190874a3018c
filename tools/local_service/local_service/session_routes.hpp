#pragma once

namespace local_service {

class server;

/// Where the service tells clients to open their signalling WebSocket: back to itself.
inline constexpr const char* session_ws_uri = "wss://localhost/";

/// Registers the routes of a client's session on `service`, as `parla_local_service --mode
/// session` serves them:
///   - POST "/v2/users/identify": a "UserToken" with a user token and user id new for each
///     identification ("local-user-token-<n>", "local-user-<n>", counted from 1) and "wsUri"
///     `session_ws_uri`, so the WebSocket comes back to this service;
///   - GET "/v1/telemetry/metrics/configuration", which each session's telemetry fetches: every
///     kind of telemetry off, and no renewal ("ttl" 0);
///   - PUT "/v1/telemetry/metrics/device/users/<user>/timestamp/<time>" (the device report) and
///     POST "/v1/telemetry/metrics/webrtc/conferences/<conference>/users/<user>" (a statistics
///     batch), both 200, for clients whose configuration a test turns on;
///   - POST "/v1/users/logout": 200;
///   - POST and DELETE "/v1/subscriptions": 200.
/// Routes added later for the same method and target replace these.
void add_session_routes(server& service);

}  // namespace local_service
