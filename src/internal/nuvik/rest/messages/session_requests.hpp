#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/messages/protocol_enums.hpp"
#include "internal/nuvik/rest/messages/public_enum_texts.hpp"

// Bodies of the session calls (http_session.hpp). Members stand in declaration order; the
// written JSON carries them in the reverse order.

namespace nuvik {

/// Body of the identify call. The push tokens are secrets, sent in the clear only by the
/// session builder's own writing policy.
struct Identify {
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("externalId")> externalId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("thirdPartyId")> thirdPartyId;
    field<std::string, BOOST_METAPARSE_STRING("name")> name;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("avatarUrl")> avatarUrl;
    field<std::unordered_map<std::string, std::string>, BOOST_METAPARSE_STRING("metadata")>
        metadata;
    field<std::string, BOOST_METAPARSE_STRING("deviceType")> deviceType;
    field<std::string, BOOST_METAPARSE_STRING("deviceIdentifier")> deviceIdentifier;
    field<std::optional<secret<std::string>>, BOOST_METAPARSE_STRING("devicePushToken")>
        devicePushToken;
    field<std::optional<secret<std::string>>, BOOST_METAPARSE_STRING("deviceVoipPushToken")>
        deviceVoipPushToken;
    field<std::string, BOOST_METAPARSE_STRING("sdkVersion")> sdkVersion;
};

/// Body of the conference creation call.
struct CreateConferenceCommand {
    struct Params {
        field<bool, BOOST_METAPARSE_STRING("liveRecording")> liveRecording;
        /// Written as a JSON integer.
        field<secret<int>, BOOST_METAPARSE_STRING("pinCode")> pinCode;
        field<RtcpMode, BOOST_METAPARSE_STRING("rtcpMode")> rtcpMode;
        field<bool, BOOST_METAPARSE_STRING("stats")> stats;
        field<int, BOOST_METAPARSE_STRING("ttl")> ttl;
        field<zarvo::parla::video_codec, BOOST_METAPARSE_STRING("videoCodec")> videoCodec;
        /// A JSON boolean here; the join reply sends the flag back as a text.
        field<bool, BOOST_METAPARSE_STRING("veltoVoice")> veltoVoice;
        field<std::optional<zarvo::parla::spatial_audio_style>,
              BOOST_METAPARSE_STRING("spatialAudioStyle")>
            spatialAudioStyle;
    };

    /// Spelled unlike the "thirdPartyId" of the identify body.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("thirdPartyID")> thirdPartyID;
    field<std::vector<std::string>, BOOST_METAPARSE_STRING("mcuList")> mcuList;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("userId")> userId;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("creatorIpAddress")> creatorIpAddress;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("creatorUserAgent")> creatorUserAgent;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("alias")> alias;
    /// The pin code as a text.
    field<std::optional<secret<std::string>>, BOOST_METAPARSE_STRING("pinCode")> pinCode;
    /// Plain text, not a literal.
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("type")> type;
    field<Params, BOOST_METAPARSE_STRING("params")> params;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("fromRegion")> fromRegion;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("replayedConferenceId")>
        replayedConferenceId;
    field<std::optional<long long>, BOOST_METAPARSE_STRING("replayedOffset")> replayedOffset;
    field<std::optional<std::string>, BOOST_METAPARSE_STRING("replayedRegion")> replayedRegion;
};

struct NotificationSubscription {
    field<zarvo::parla::notification_subscription_type, BOOST_METAPARSE_STRING("type")> type;
    field<std::string, BOOST_METAPARSE_STRING("conferenceAlias")> conferenceAlias;
};

/// Body of the subscribe and unsubscribe calls.
struct SubscriptionRequest {
    field<std::vector<NotificationSubscription>, BOOST_METAPARSE_STRING("subscriptions")>
        subscriptions;
};

}  // namespace nuvik
