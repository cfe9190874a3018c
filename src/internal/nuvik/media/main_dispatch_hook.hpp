#pragma once

#include "internal/nuvik/media/main_dispatch_queue.hpp"

/// A test seam for the main dispatch queue that the media factory builds: a test chooses a
/// queue that never serves its blocks or serves them late, before the factory (or the library
/// object around it) is created. Any thread may use it.
namespace nuvik::main_dispatch_hook {

/// The factories built from now on give their main dispatch queue `choice`.
void set(main_dispatch_queue::options choice);

/// Back to a queue that serves every block.
void clear();

/// What the next factory gives its queue.
main_dispatch_queue::options current();

}  // namespace nuvik::main_dispatch_hook
