// The conference's view of the signalling channel, its report of a loss, and refused
// conference access tokens.
#include <exception>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

// The channel is marked failed before reporting because report_due reads that mark. A repeated
// error while a report is in flight sends nothing: the channel was already failed, so it does not
// count as a change.
void conference::on_event(const zarvo::parla::signaling_channel_exception& error) {
    NUVIK_LOG_DEBUG << "(WebSocket) signalling channel exception thrown";
    ws_state_.set_error();
    report_ws_error(error);
}

// Once the channel is healthy, an idle report state sends nothing. A report goes out from here
// only when the last one failed and the channel has changed since; it then carries the reason for
// the restoration.
void conference::on_event(const signaling_channel_restored& restored) {
    NUVIK_LOG_DEBUG << "(WebSocket) signalling channel restored after errors";
    ws_state_.clear_error();
    report_ws_error(zarvo::parla::signaling_channel_exception(restored.reason));
}

void conference::report_ws_error(const zarvo::parla::signaling_channel_exception& error) {
    if (!ws_state_.report_due()) {
        return;
    }
    // Set before sending, so that calls made during the report find it in flight, and changes from
    // here on count as new.
    ws_state_.set_reporting();
    const zarvo::parla::signaling_channel_exception reported = error;
    // Success returns to idle even if the channel changed meanwhile. The error is copied into
    // reported because the failure handler may run after the caller's reference has ended.
    guarded_finalizer(report_conference_error(std::make_exception_ptr(reported))
                          .take_result()
                          .then([this] { ws_state_.end_reporting(); },
                                [this, reported](std::exception_ptr&&) {
                                    ws_state_.fail_reporting();
                                    // Sends again only when the channel changed while this one was
                                    // out.
                                    report_ws_error(reported);
                                }));
}

void conference::on_event(const invalid_cat_exception& refused) {
    NUVIK_LOG_WARNING << "Invalid CAT token in the conference";
    // A refusal that carries no token leaves the token filter as it was.
    if (!refused.conference_access_token().get_secret_value().empty()) {
        rest_socket_.token_filter().add_cat_filter(conference_id_,
                                                   refused.conference_access_token());
    }
}

}  // namespace nuvik
