#pragma once

#include <exception>
#include <string>

#include "zarvo/parla/export.hpp"

/// The exceptions the library reports. Every failure reaches the application as a
/// `std::exception_ptr` inside an asynchronous result; rethrow it and catch by class.
/// `what()` returns the message built by the constructor; the classes that keep further values
/// expose them through const accessors.
namespace zarvo::parla {

/// Root of the tree. Holds a message and returns it from `what()`.
class ZARVO_PARLA_EXPORT exception : public std::exception {
public:
    explicit exception(const std::string& message);
    ~exception() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

/// An operation could not run or finish: "Operation canceled: " followed by the reason.
class ZARVO_PARLA_EXPORT async_operation_canceled : public exception {
public:
    explicit async_operation_canceled(const std::string& reason);
    ~async_operation_canceled() override;
};

/// A JSON document could not be read or written: the context, ": " and the message.
class ZARVO_PARLA_EXPORT json_exception : public exception {
public:
    json_exception(std::string&& message, std::string&& context);
    ~json_exception() override;

    const std::string& message() const noexcept { return message_; }
    const std::string& context() const noexcept { return context_; }

private:
    std::string message_;
    std::string context_;
};

/// An access token that is not a readable JSON Web Token: "Ill-formed JWT: " and the reason.
class ZARVO_PARLA_EXPORT jwt_exception : public exception {
public:
    explicit jwt_exception(const std::string& reason);
    ~jwt_exception() override;
};

/// A transport failure.
class ZARVO_PARLA_EXPORT io_exception : public exception {
public:
    explicit io_exception(const std::string& message);
    ~io_exception() override;
};

/// A TLS handshake or trust-store failure.
class ZARVO_PARLA_EXPORT security_check_exception : public io_exception {
public:
    explicit security_check_exception(const std::string& message);
    ~security_check_exception() override;
};

/// The signalling channel to the service failed; also delivered as an event.
class ZARVO_PARLA_EXPORT signaling_channel_exception : public io_exception {
public:
    explicit signaling_channel_exception(const std::string& message);
    ~signaling_channel_exception() override;
};

/// The service answered with an HTTP status the call does not expect.
class ZARVO_PARLA_EXPORT http_exception : public io_exception {
public:
    explicit http_exception(int status);
    ~http_exception() override;

    int status() const noexcept { return status_; }

private:
    int status_;
};

/// The service refused a call with an error reply: "REST API returned error: " and the
/// description.
class ZARVO_PARLA_EXPORT restapi_exception : public io_exception {
public:
    restapi_exception(int status, int error_code, const std::string& reason,
                      const std::string& description);
    ~restapi_exception() override;

    int status() const noexcept { return status_; }
    int error_code() const noexcept { return error_code_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& description() const noexcept { return description_; }

private:
    int status_;
    int error_code_;
    std::string reason_;
    std::string description_;
};

/// The service refused the access token; also delivered as an event.
class ZARVO_PARLA_EXPORT invalid_token_exception : public restapi_exception {
public:
    invalid_token_exception(int status, int error_code, const std::string& reason,
                            const std::string& description);
    ~invalid_token_exception() override;
};

/// A session operation failed.
class ZARVO_PARLA_EXPORT session_exception : public exception {
public:
    explicit session_exception(const std::string& message);
    ~session_exception() override;
};

/// A conference operation failed.
class ZARVO_PARLA_EXPORT conference_exception : public exception {
public:
    explicit conference_exception(const std::string& message);
    ~conference_exception() override;
};

/// A conference operation was called in the wrong state:
/// "Invalid conference state: " + actual + ", required: " + required.
class ZARVO_PARLA_EXPORT conference_state_exception : public conference_exception {
public:
    conference_state_exception(const std::string& actual, const std::string& required);
    ~conference_state_exception() override;

    const std::string& actual() const noexcept { return actual_; }
    const std::string& required() const noexcept { return required_; }

private:
    std::string actual_;
    std::string required_;
};

/// The media engine reported a failure.
class ZARVO_PARLA_EXPORT media_engine_exception : public conference_exception {
public:
    explicit media_engine_exception(const std::string& message);
    ~media_engine_exception() override;
};

/// The peer connection failed; also delivered as an event.
class ZARVO_PARLA_EXPORT peer_connection_failed_exception : public media_engine_exception {
public:
    explicit peer_connection_failed_exception(const std::string& message);
    ~peer_connection_failed_exception() override;
};

/// The media engine reported an error of its own; also delivered as an event.
class ZARVO_PARLA_EXPORT hmx_error_exception : public media_engine_exception {
public:
    explicit hmx_error_exception(const std::string& message);
    ~hmx_error_exception() override;
};

/// The media engine could not create an answer.
class ZARVO_PARLA_EXPORT create_answer_exception : public media_engine_exception {
public:
    explicit create_answer_exception(const std::string& message);
    ~create_answer_exception() override;
};

/// The media engine refused the remote description.
class ZARVO_PARLA_EXPORT remote_description_exception : public media_engine_exception {
public:
    explicit remote_description_exception(const std::string& message);
    ~remote_description_exception() override;
};

/// The media engine could not create its peer connection: "CreatePeerConnectionError".
class ZARVO_PARLA_EXPORT create_peer_connection_exception : public media_engine_exception {
public:
    create_peer_connection_exception();
    ~create_peer_connection_exception() override;
};

/// The media engine refused an ICE candidate.
class ZARVO_PARLA_EXPORT ice_candidate_exception : public media_engine_exception {
public:
    explicit ice_candidate_exception(const std::string& message);
    ~ice_candidate_exception() override;
};

/// A media stream could not be set up: "MediaStreamError".
class ZARVO_PARLA_EXPORT media_stream_exception : public media_engine_exception {
public:
    media_stream_exception();
    ~media_stream_exception() override;
};

/// The peer connection was lost.
class ZARVO_PARLA_EXPORT peer_connection_disconnected_exception : public media_engine_exception {
public:
    explicit peer_connection_disconnected_exception(const std::string& message);
    ~peer_connection_disconnected_exception() override;
};

/// A spatial audio setting was refused.
class ZARVO_PARLA_EXPORT spatial_placement_exception : public exception {
public:
    explicit spatial_placement_exception(const std::string& message);
    ~spatial_placement_exception() override;
};

/// A device or media operation failed.
class ZARVO_PARLA_EXPORT media_exception : public exception {
public:
    explicit media_exception(const std::string& message);
    ~media_exception() override;
};

}  // namespace zarvo::parla
