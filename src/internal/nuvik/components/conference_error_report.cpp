// The conference's reports of its own failures to the service, and the engine's failure events.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/handle_response.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/media_engine_events.hpp"

namespace nuvik {

namespace {

// The text is copied out of the exception, so it stays valid after the handler that caught it has
// ended.
struct classified_error {
    SendErrorType kind;
    std::string description;
};

/// The kind the service is told for `error`; none for every other failure (REST and token
/// refusals, cancellations, conference and state errors), which are not reported.
std::optional<classified_error> classify(const std::exception_ptr& error) {
    using namespace zarvo::parla;
    // An exception_ptr reveals its type only when rethrown. The handlers are tried from top to
    // bottom, so a type derived from another one listed here must stand before it. The pointer
    // must not be null, which report_conference_error() checks before calling.
    try {
        std::rethrow_exception(error);
    } catch (const hmx_error_exception& e) {
        return classified_error{SendErrorType::hmx_error, e.what()};
    } catch (const peer_connection_failed_exception& e) {
        return classified_error{SendErrorType::peer_connection_failed_error, e.what()};
    } catch (const peer_connection_disconnected_exception& e) {
        return classified_error{SendErrorType::peer_connection_disconnected_error, e.what()};
    } catch (const ice_candidate_exception& e) {
        return classified_error{SendErrorType::ice_candidate_error, e.what()};
    } catch (const create_peer_connection_exception& e) {
        return classified_error{SendErrorType::create_peer_connection_error, e.what()};
    } catch (const remote_description_exception& e) {
        return classified_error{SendErrorType::remote_description_error, e.what()};
    } catch (const signaling_channel_exception& e) {
        return classified_error{SendErrorType::web_socket_error, e.what()};
    } catch (const create_answer_exception& e) {
        return classified_error{SendErrorType::create_answer_error, e.what()};
    } catch (const media_stream_exception& e) {
        return classified_error{SendErrorType::media_stream_error, e.what()};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The caller gets a finalizer whether or not anything is sent, so it can attach its next step the
// same way in both cases. For a null error or one that classify() does not know, the chain holds
// just the guard's first step.
conference::guarded_finalizer conference::report_conference_error(std::exception_ptr&& error) {
    const std::optional<classified_error> classified = error ? classify(error) : std::nullopt;
    if (!classified) {
        return guarded_finalizer(guard_.protect());
    }
    SendErrorRequest report;
    report.errorType = classified->kind;
    report.errorDescription = classified->description;
    // The report is captured by value because the request is built in a later step, after this
    // method has returned.
    return guarded_finalizer(guard_.protect()
                                 .then([this, report] {
                                     return rest_socket_.make_request(
                                         request_builder_.error(conference_id_, report));
                                 })
                                 .then([this](response&& reply) {
                                     // A refused report goes through the usual reply handling and
                                     // is not itself reported, so one failure cannot set off a
                                     // chain of reports.
                                     if (!is_success_status(reply.status)) {
                                         handle_error_response(reply, notifier_);
                                     }
                                 }));
}

void conference::on_event(const zarvo::parla::internal::session_error& error) {
    const std::string message = "Session error: (" + error.session_id + ")";
    switch (error.kind) {
        // A disconnect is reported to the service, but no notify() follows, unlike a failed
        // session.
        case zarvo::parla::internal::session_error::disconnected:
            report_conference_error(std::make_exception_ptr(
                zarvo::parla::peer_connection_disconnected_exception(message)));
            break;
        case zarvo::parla::internal::session_error::failed: {
            // The exception is kept as its own type as well as in an exception_ptr: the report
            // needs the pointer, while notify() is given the concrete type. It is copied into the
            // last step because this handler returns first.
            const zarvo::parla::peer_connection_failed_exception failure(message);
            // The notification hangs on the report's final step, so it comes after the report and
            // not beside it.
            report_conference_error(std::make_exception_ptr(failure)).finally([this, failure] {
                notify(failure);
            });
            break;
        }
        // Other kinds are neither reported nor notified; they leave just the log line below.
        default:
            break;
    }
    NUVIK_LOG_DEBUG << "(WebRTC) session_error for peer " << error.session_id;
}

// Follows the same path as a failed session: report first, then notify. The exception carries the
// engine's description, while the session id goes to the log alone.
void conference::on_event(const zarvo::parla::internal::hmx_error& error) {
    const zarvo::parla::hmx_error_exception failure(error.description);
    report_conference_error(std::make_exception_ptr(failure)).finally([this, failure] {
        notify(failure);
    });
    NUVIK_LOG_DEBUG << "(WebRTC) hmx_error for peer " << error.session_id;
}

}  // namespace nuvik
