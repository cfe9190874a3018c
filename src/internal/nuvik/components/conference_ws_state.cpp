/*
 * Records the transitions that report_due combines: a channel flip in either direction marks a
 * change, a repeated state does not, and starting a report clears the mark while finishing one
 * leaves it alone.
 */
#include "internal/nuvik/components/conference_ws_state.hpp"

namespace nuvik {

void conference_ws_state::set_error() noexcept {
    if (channel == healthy) {
        changed = true;
    }
    channel = failed;
}

void conference_ws_state::clear_error() noexcept {
    if (channel == failed) {
        changed = true;
    }
    channel = healthy;
}

void conference_ws_state::set_reporting() noexcept {
    changed = false;
    report = in_flight;
}

void conference_ws_state::fail_reporting() noexcept {
    report = last_failed;
}

void conference_ws_state::end_reporting() noexcept {
    report = idle;
}

}  // namespace nuvik
