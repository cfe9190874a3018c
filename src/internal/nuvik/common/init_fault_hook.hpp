#pragma once

#include <exception>

/// A test hook into the library object's initialisation: a test arms one step, and the
/// component that runs that step throws the armed error there, as a real failure of that step
/// would. Unarmed, each check is one uncontended lock. Any thread may arm, disarm or check.
namespace nuvik::init_fault_hook {

/// The steps of the initialisation that can be made to fail, in the order they run.
enum class step {
    event_handlers,     ///< registering the library's own handlers (SDK thread)
    media_factory,      ///< building the media factory (SDK thread)
    media_engine_core,  ///< starting the engine core (media thread)
    device_manager,     ///< building the device manager (SDK thread)
    session_factory,    ///< building the session factory (SDK thread)
};

/// Makes every later check of `failing` throw `error` until `disarm`.
void arm(step failing, std::exception_ptr error);

void disarm();

/// Throws the armed error when `current` is the armed step.
void check(step current);

}  // namespace nuvik::init_fault_hook
