// The bodies the conference operations send: the create body for each kind of options, the
// join and listen bodies, and the engine flag with the max video forwarding.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "conference_service/conference_service_fixture.hpp"

namespace {

using namespace parla_test;
namespace engine = zarvo::parla::internal::testing;
namespace json = boost::json;
using engine::engine_call;
using zarvo::parla::spatial_audio_style;
using zarvo::parla::video_codec;

class ConferenceBodies : public ConferenceServiceFixture {
protected:
    /// The last argument the engine's last initialisation got: the engine flag.
    static std::string last_engine_flag() {
        const auto inits = engine::calls(engine_call::init);
        if (inits.empty()) {
            // A text that equals neither "true" nor "false", so a comparison fails with a readable
            // reason and back() is not called on an empty list.
            return "no init";
        }
        const std::string& arguments = inits.back().arguments;
        // Relies on the arguments being joined by ", " with the flag in last place. In "a, b,
        // false" the last separator is at index 4, so the text from index 6 is "false". A new
        // argument after the flag would break this.
        return arguments.substr(arguments.rfind(", ") + 2);
    }
};

// Checks the fields that follow the options, those that are left out, and the parameters that are
// sent with the same values in every row.
TEST_F(ConferenceBodies, CreateBodyCarriesTheOptionsAndTheFixedParameters) {
    struct create_case {
        /// The alias asked for and sent; none when null.
        const char* alias;
        spatial_audio_style style;
        /// "params"/"spatialAudioStyle"; not sent when null.
        const char* style_text;
        bool velto_voice;
        bool stats;
        video_codec codec;
        const char* codec_text;
    };
    // A null text in a row means that the field must be missing from the body, not that it is sent
    // as null. The first row expects this for both the alias and the disabled style, while
    // "shared" and "individual" are sent by name.
    const std::vector<create_case> cases = {
        {nullptr, spatial_audio_style::disabled, nullptr, false, false, video_codec::h264, "H264"},
        {"weekly", spatial_audio_style::individual, "individual", true, true, video_codec::vp8,
         "VP8"},
        {"daily", spatial_audio_style::shared, "shared", false, false, video_codec::h264, "H264"},
    };
    for (const create_case& each : cases) {
        SCOPED_TRACE(each.alias ? each.alias : "no alias");
        conference_options options;
        // Without an alias the option stays unset, which differs from setting it to an empty
        // string.
        if (each.alias) {
            options.alias = std::string(each.alias);
        }
        options.spatial_audio_style = each.style;
        options.velto_voice = each.velto_voice;
        options.stats = each.stats;
        options.video_codec = each.codec;
        const auto made = settle_public(conference().create(options));
        ASSERT_TRUE(made.resolved()) << message_of(made.error);
        EXPECT_EQ(made.value->status, status::created);
        // Holds for the row without an alias too: the created conference has one although the
        // request named none.
        EXPECT_TRUE(made.value->alias.has_value());

        const auto creates = calls_of(scripted_call::create);
        // The calls of earlier rows are still in the list, so the newest is read, and back() needs
        // the list not to be empty.
        ASSERT_FALSE(creates.empty());
        const json::object body = json::parse(creates.back().request.body).as_object();
        if (each.alias) {
            EXPECT_EQ(body.at("alias"), json::value(each.alias));
        } else {
            EXPECT_FALSE(body.contains("alias")) << json::serialize(body);
        }
        EXPECT_FALSE(body.contains("mcuList")) << json::serialize(body);
        const json::object& params = body.at("params").as_object();
        if (each.style_text) {
            EXPECT_EQ(params.at("spatialAudioStyle"), json::value(each.style_text));
        } else {
            EXPECT_FALSE(params.contains("spatialAudioStyle")) << json::serialize(params);
        }
        // at() throws when the key is missing, so these lines check the presence of each parameter
        // as well as its value.
        EXPECT_EQ(params.at("veltoVoice"), json::value(each.velto_voice));
        EXPECT_EQ(params.at("stats"), json::value(each.stats));
        EXPECT_EQ(params.at("videoCodec"), json::value(each.codec_text));
        // No option in the rows sets this or the three parameters after it, so their values must
        // be the same for every row.
        EXPECT_EQ(params.at("ttl"), json::value(0));
        EXPECT_EQ(params.at("rtcpMode"), json::value("average"));
        EXPECT_EQ(params.at("pinCode"), json::value(0));
        EXPECT_EQ(params.at("liveRecording"), json::value(false));
    }
}

// Pins what default options produce. A change of a default in join_options shows up here first.
TEST_F(ConferenceBodies, DefaultJoinBody) {
    const auto joined = join(record_of("room-x"), join_options{});
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);

    const json::object body = join_body();
    EXPECT_EQ(body.at("sync"), json::value(true));
    EXPECT_EQ(body.at("sdp_version"), json::value("SDP_V6"));
    EXPECT_EQ(body.at("user"), (json::value{{"type", "USER"}}));
    const json::object& options = body.at("options").as_object();
    EXPECT_EQ(options.at("forwardingStrategy"), json::value(true));
    // The limit that is sent when max_video_forwarding is unset and forwarding has not been
    // switched off.
    EXPECT_EQ(options.at("maxVideoForwarding"), json::value(25));
    EXPECT_EQ(options.at("spatialAudio"), json::value(false));
    EXPECT_EQ(options.at("simulcast"), json::value(false));
    EXPECT_EQ(options.at("constraints"), (json::value{{"audio", false}, {"video", false}}));
    // Arrays compare element by element, so the order of the styles matters too.
    EXPECT_EQ(options.at("supportedSpatialAudioStyles"),
              (json::array{"disabled", "individual", "shared"}));
    // The six are the forwarding strategy, the video limit, spatial audio, simulcast, the
    // constraints and the supported styles. A newly sent option fails here until a check for it is
    // added and the number is raised.
    EXPECT_EQ(options.size(), 6U) << json::serialize(options);
    EXPECT_EQ(last_engine_flag(), "false");
    // A participant applies the stored capture mode; the video sink is applied either way.
    EXPECT_EQ(engine::calls(engine_call::set_audio_capture_mode).size(), 1U);
    EXPECT_EQ(engine::calls(engine_call::set_video_sink).size(), 1U);
}

TEST_F(ConferenceBodies, ListenBodyAsksForNoMediaAndSkipsTheCaptureMode) {
    listen_options options;
    // This and the next two values differ from the defaults (25, false and false), so the checks
    // below cannot pass unless the options were really carried over.
    options.connection.max_video_forwarding = 4;
    options.connection.spatial_audio = true;
    options.connection.simulcast = true;
    const auto listened = settle_public(conference().listen(record_of("room-l"), options));
    ASSERT_TRUE(listened.resolved()) << message_of(listened.error);

    const json::object body = join_body();
    EXPECT_EQ(body.at("user"), (json::value{{"type", "LISTENER"}}));
    const json::object& sent = body.at("options").as_object();
    EXPECT_EQ(sent.at("constraints"), (json::value{{"audio", false}, {"video", false}}));
    EXPECT_EQ(sent.at("spatialAudio"), json::value(true));
    EXPECT_EQ(sent.at("simulcast"), json::value(true));
    EXPECT_EQ(sent.at("maxVideoForwarding"), json::value(4));
    // A limit of 4 is only sent to the service. It does not turn on the engine flag.
    EXPECT_EQ(last_engine_flag(), "false");
    // The default join makes one such call. A listener makes none, yet still gets the video sink
    // checked next.
    EXPECT_TRUE(engine::calls(engine_call::set_audio_capture_mode).empty());
    EXPECT_EQ(engine::calls(engine_call::set_video_sink).size(), 1U);
}

TEST_F(ConferenceBodies, EngineFlagForcesNoForwardedVideoAndNegativeValuesAreSentWithAWarning) {
    // The text contains the number -3, so only rows with that limit can produce this exact line.
    static const std::string warning = "Max VFS set to -3 - backend will treat as 0";
    struct forwarding_case {
        std::optional<int> max_video_forwarding;
        bool engine_flag;
        int sent;
        bool warned;
    };
    // The flag wins over the number: 7 with the flag is sent as 0, and 7 without it as 7. A
    // negative number is not clamped, so -3 without the flag goes out as -3. With the flag it goes
    // out as 0, but the warning is still logged because -3 was asked for.
    const std::vector<forwarding_case> cases = {
        {std::nullopt, true, 0, false}, {7, true, 0, false}, {7, false, 7, false},
        {-3, false, -3, true},          {-3, true, 0, true},
    };
    int round = 0;
    for (const forwarding_case& each : cases) {
        const std::string id = "room-" + std::to_string(++round);
        SCOPED_TRACE(id);
        join_options options = audio_only();
        options.connection.max_video_forwarding = each.max_video_forwarding;
        options.no_video_forwarding = each.engine_flag;
        // The log keeps the lines of earlier rows, so the check is on the increase: the fifth row
        // starts at 1 and must end at 2.
        const std::size_t warned_before = log_.lines_equal(warning).size();
        // Kept unsettled for now, so that the log can be read before anything waits for the join
        // to finish.
        auto joining = conference().join(record_of(id), options);
        // Logged on this thread, inside the call.
        EXPECT_EQ(log_.lines_equal(warning).size(), warned_before + (each.warned ? 1 : 0));
        const auto joined = settle_public(std::move(joining));
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);

        const auto joins = calls_of(scripted_call::join);
        ASSERT_FALSE(joins.empty());
        EXPECT_EQ(joins.back().conference_id, id);
        const json::object body = json::parse(joins.back().request.body).as_object();
        const json::object& sent = body.at("options").as_object();
        EXPECT_EQ(sent.at("maxVideoForwarding"), json::value(each.sent));
        // The switch itself never appears in the body. The service sees only the limit of 0, and
        // the engine gets the flag, which is checked next.
        EXPECT_FALSE(sent.contains("noVideoForwarding"));
        EXPECT_EQ(last_engine_flag(), each.engine_flag ? "true" : "false");
        ASSERT_TRUE(leave().resolved());
    }
}

TEST_F(ConferenceBodies, DemoJoinsWithBothMediaAndTheSpatialAudioAskedFor) {
    // Both values are tried, so a fixed spatialAudio setting in the body would fail one of the
    // rounds.
    for (const bool spatial : {false, true}) {
        SCOPED_TRACE(spatial);
        const auto joined = settle_public(conference().demo(spatial));
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
        EXPECT_EQ(joined.value->id, "demo-conference");
        const auto joins = calls_of(scripted_call::join);
        ASSERT_FALSE(joins.empty());
        const json::object body = json::parse(joins.back().request.body).as_object();
        const json::object& sent = body.at("options").as_object();
        EXPECT_EQ(sent.at("spatialAudio"), json::value(spatial));
        // Unlike a join with default options, which asks for neither, the demo asks for audio and
        // video without being told to.
        EXPECT_EQ(sent.at("constraints"), (json::value{{"audio", true}, {"video", true}}));
        EXPECT_EQ(sent.at("maxVideoForwarding"), json::value(25));
        EXPECT_EQ(sent.at("supportedSpatialAudioStyles"),
                  (json::array{"disabled", "individual", "shared"}));
        // The next round joins the same "demo-conference" again, so this one has to be left first.
        ASSERT_TRUE(leave().resolved());
    }
}

TEST_F(ConferenceBodies, AnEmptyConferenceAccessTokenCountsAsNone) {
    struct token_case {
        std::optional<std::string> token;
        std::optional<std::string> header;
    };
    const std::vector<token_case> cases = {
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string("conf-token-81d2"), std::string("conf-token-81d2")},
    };
    secrets_.push_back("conf-token-81d2");
    int round = 0;
    for (const token_case& each : cases) {
        const std::string id = "room-" + std::to_string(++round);
        SCOPED_TRACE(id);
        join_options options = audio_only();
        options.connection.conference_access_token = each.token;
        ASSERT_TRUE(join(record_of(id), options).resolved());
        const auto joins = calls_of(scripted_call::join);
        ASSERT_FALSE(joins.empty());
        // Starts as none for every row, so a token found in an earlier row cannot carry over.
        std::optional<std::string> header;
        for (const auto& field : joins.back().request.headers) {
            // Compares the field name in its exact letter case. If the request were sent with
            // another spelling, the header would count as absent.
            if (field.first == "X-conf-access-token") {
                header = field.second;
            }
        }
        // None on both sides means that the field was not sent at all. A field sent with a blank
        // value would not be equal to it.
        EXPECT_EQ(header, each.header);
        ASSERT_TRUE(leave().resolved());
    }
}

}  // namespace
