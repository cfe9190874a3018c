#pragma once

#include <string>
#include <string_view>

#include "internal/nuvik/common/conference_path.hpp"
#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/response.hpp"
#include "internal/nuvik/rest/http.hpp"
#include "internal/nuvik/rest/messages/conference_requests.hpp"

namespace nuvik {

/// Builder of one conference's calls, a child of its session's builder; the conference sets
/// "X-conf-access-token" on it while it knows a conference access token. Every call is a POST
/// to "/v1/conferences/" + conference id + the call's path, with the chain's headers
/// ("Authorization", "X-Token", then "X-conf-access-token" when set) and then "Content-Type" with
/// the JSON body.
///
/// Each id goes into the target as one percent-encoded path segment (path_segment.hpp), so an
/// id can neither leave its segment nor start a header line; usual ids are sent unchanged.
/// Writing a body throws `zarvo::parla::json_exception` for an enumeration value without text or
/// a double that is not finite (a spatial position, say); no request is returned then.
class http_conf : public http {
public:
    /// A child of `parent` (the session's builder), which must outlive it.
    explicit http_conf(const http& parent) : http(with_parent_tag{}, parent) {}

    http_conf(http_conf&&) = default;
    http_conf& operator=(http_conf&&) = default;
    ~http_conf() = default;

    /// ".../join". Reply: `JoinConferenceResponse`.
    request join(const std::string& conference_id, const JoinConferenceCommand& body) const;
    /// ".../answer/<user id>". Only the reply's status counts.
    request answer(const std::string& conference_id, const std::string& user_id,
                   const AnswerPeerConferenceRequest& body) const;
    /// ".../candidates/<user id>". Only the reply's status counts.
    request candidates(const std::string& conference_id, const std::string& user_id,
                       const SetPeerCandidatesRequest& body) const;
    /// ".../leave". Only the reply's status counts.
    request leave(const std::string& conference_id, const LeaveConferenceRequest& body) const;
    /// ".../error". Only the reply's status counts.
    request error(const std::string& conference_id, const SendErrorRequest& body) const;
    /// ".../send". Only the reply's status counts.
    request send(const std::string& conference_id, const SendConferenceCommand& body) const;
    /// ".../media/<participant id>/start". Reply: `StartStopMediaResponse`.
    request start_media(const std::string& conference_id, const std::string& participant_id,
                        const StartStopMediaRequest& body) const;
    /// ".../media/<participant id>/stop". Reply: `StartStopMediaResponse`.
    request stop_media(const std::string& conference_id, const std::string& participant_id,
                       const StartStopMediaRequest& body) const;
    /// ".../audio/<user id>/processing". Only the reply's status counts.
    request audio_processing(const std::string& conference_id, const std::string& user_id,
                             const AudioProcessingRequest& body) const;
    /// ".../audio/<user id>/update". Only the reply's status counts.
    request audio_update(const std::string& conference_id, const std::string& user_id,
                         const UpdateAudioRequest& body) const;
    /// ".../invite". Reply: `ReserveSlotResponse`.
    request invite(const std::string& conference_id, const ConferenceInvitation& body) const;
    /// ".../decline". Only the reply's status counts.
    request decline_invitation(const std::string& conference_id,
                               const DeclineConferenceRequest& body) const;

    /// The conference a target belongs to (conference_path.hpp): the decoded segment after
    /// "/v1/conferences/" when another "/" follows it, else empty.
    static std::string get_conference_id(std::string_view target) {
        return conference_id_from_path(target);
    }
    static std::string get_conference_id(const request& r) { return get_conference_id(r.target); }
    /// The same for the target of the request that `r` answers.
    static std::string get_conference_id(const response& r) { return get_conference_id(r.target); }

private:
    /// A POST to `target` with the chain's headers and `body`.
    template <class Record>
    request post(std::string target, const Record& body) const;
};

}  // namespace nuvik
