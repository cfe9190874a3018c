#pragma once

#include <exception>

/// A test hook into the creation of a session's telemetry object: a test arms an error, and
/// `telemetry::create` throws it, as a real failure there would. Unarmed, each check is one
/// uncontended lock. Any thread may arm, disarm or check.
namespace nuvik::telemetry_fault_hook {

/// Makes every later check throw `error` until `disarm`.
void arm(std::exception_ptr error);

void disarm();

/// Throws the armed error, if any.
void check();

}  // namespace nuvik::telemetry_fault_hook
