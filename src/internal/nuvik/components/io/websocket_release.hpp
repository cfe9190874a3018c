#pragma once

#include <memory>

#include "internal/nuvik/components/io/websocket.hpp"

namespace nuvik {

/// Gives a link up. One that still reports itself open is closed first and destroyed once the
/// close has ended: destroyed with a read pending, it would keep its connection, and with it
/// the queue's I/O, alive for as long as the peer answers its pings. Nothing waits for the
/// close, which the WebSocket's 30 s handshake limit bounds. Called on the link's queue.
void release_websocket(std::unique_ptr<websocket>&& link);

}  // namespace nuvik
