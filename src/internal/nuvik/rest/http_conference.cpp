/*
 * Builds the POST requests of one conference. Each call composes its path with a conference_target
 * overload and hands it, with the record, to post, which makes the request with the chain's
 * headers and writes the JSON body. Nothing is sent here and the builder is not changed, so calls
 * need no order among themselves. Each target has a further segment after the conference id, which
 * lets get_conference_id find the id again when a reply is refused.
 */
#include "internal/nuvik/rest/http_conference.hpp"

#include "internal/nuvik/common/conference_path.hpp"
#include "internal/nuvik/common/path_segment.hpp"

namespace nuvik {

namespace {

/// "/v1/conferences/" + conference id + `suffix`.
std::string conference_target(const std::string& conference_id, std::string_view suffix) {
    std::string target = conference_path(conference_id);
    // The suffix is appended as it stands, without encoding, so it has to be a fixed path text
    // with its own leading slash, not an id.
    target += suffix;
    return target;
}

/// "/v1/conferences/" + conference id + `middle` + id + `suffix`.
std::string conference_target(const std::string& conference_id, std::string_view middle,
                              const std::string& id, std::string_view suffix = {}) {
    // The middle part brings the slashes on both sides: "c1", "/media/", "p1" and "/start" give
    // "/v1/conferences/c1/media/p1/start". With the default suffix the second id ends the path, as
    // in answer and candidates.
    std::string target = conference_target(conference_id, middle);
    append_path_segment(target, id);
    target += suffix;
    return target;
}

}  // namespace

// Defined in this source file because only the methods below instantiate it. The body is written
// to text before the return, so the record need not outlive the call. It is written under the
// default policy of with_json_body, not under secret_serializer.
template <class Record>
request http_conf::post(std::string target, const Record& body) const {
    return with_json_body(make_req(std::move(target), request::req_method::POST), body);
}

request http_conf::join(const std::string& conference_id, const JoinConferenceCommand& body) const {
    return post(conference_target(conference_id, "/join"), body);
}

request http_conf::answer(const std::string& conference_id, const std::string& user_id,
                          const AnswerPeerConferenceRequest& body) const {
    return post(conference_target(conference_id, "/answer/", user_id), body);
}

request http_conf::candidates(const std::string& conference_id, const std::string& user_id,
                              const SetPeerCandidatesRequest& body) const {
    return post(conference_target(conference_id, "/candidates/", user_id), body);
}

request http_conf::leave(const std::string& conference_id,
                         const LeaveConferenceRequest& body) const {
    return post(conference_target(conference_id, "/leave"), body);
}

request http_conf::error(const std::string& conference_id, const SendErrorRequest& body) const {
    return post(conference_target(conference_id, "/error"), body);
}

request http_conf::send(const std::string& conference_id, const SendConferenceCommand& body) const {
    return post(conference_target(conference_id, "/send"), body);
}

// Takes the same record type as stop_media, so the last path segment alone tells the service which
// of the two is meant; the compiler cannot notice a mix-up.
request http_conf::start_media(const std::string& conference_id, const std::string& participant_id,
                               const StartStopMediaRequest& body) const {
    return post(conference_target(conference_id, "/media/", participant_id, "/start"), body);
}

request http_conf::stop_media(const std::string& conference_id, const std::string& participant_id,
                              const StartStopMediaRequest& body) const {
    return post(conference_target(conference_id, "/media/", participant_id, "/stop"), body);
}

request http_conf::audio_processing(const std::string& conference_id, const std::string& user_id,
                                    const AudioProcessingRequest& body) const {
    return post(conference_target(conference_id, "/audio/", user_id, "/processing"), body);
}

request http_conf::audio_update(const std::string& conference_id, const std::string& user_id,
                                const UpdateAudioRequest& body) const {
    return post(conference_target(conference_id, "/audio/", user_id, "/update"), body);
}

request http_conf::invite(const std::string& conference_id,
                          const ConferenceInvitation& body) const {
    return post(conference_target(conference_id, "/invite"), body);
}

request http_conf::decline_invitation(const std::string& conference_id,
                                      const DeclineConferenceRequest& body) const {
    return post(conference_target(conference_id, "/decline"), body);
}

}  // namespace nuvik
