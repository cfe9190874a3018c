#pragma once

namespace nuvik {

/// A conference's view of the session's signalling channel and of its report of a loss to the
/// service. Never reset: it lives as long as its conference, across leaves and joins.
struct conference_ws_state {
    enum channel_state : int { healthy = 0, failed = 1 };
    enum report_state : int { idle = 0, in_flight = 1, last_failed = 2 };

    int channel = healthy;
    /// The channel state changed since the last report started.
    bool changed = false;
    int report = idle;

    void set_error() noexcept;
    void clear_error() noexcept;
    /// A report starts: what changed so far is in it.
    void set_reporting() noexcept;
    void fail_reporting() noexcept;
    void end_reporting() noexcept;

    /// Whether a report is due: the last one failed and something changed since, or none is in
    /// flight and the channel is down.
    bool report_due() const noexcept {
        return (report == last_failed && changed) || (report == idle && channel == failed);
    }
};

}  // namespace nuvik
