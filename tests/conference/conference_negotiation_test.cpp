// Offers the service pushes to a joined conference, the local ICE candidates, and the
// renegotiation of local media, against the local service and the engine stand-in.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conference/conference_join_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "local_service/messages.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/media_engine_events.hpp"

namespace {

class ConferenceNegotiation : public parla_test::ConferenceJoin {
protected:
    void SetUp() override {
        ConferenceJoin::SetUp();
        service_.add_route("POST", media_path("/start"), answer_from(start_answer_));
        service_.add_route("POST", media_path("/stop"), answer_from(stop_answer_));
    }

    static std::string media_path(const char* call) {
        return path_of(kConference, "/media/") + kUserId + call;
    }
    static local_service::reply with_offer() {
        local_service::media_reply_options options;
        options.offer = local_service::sdp_offer();
        return local_service::json_reply(local_service::media_reply(options));
    }

    void push_offer(const local_service::offer_created_options& options) {
        push(local_service::offer_created(options));
    }
    static local_service::offer_created_options offer_for_us() {
        local_service::offer_created_options options;
        options.conference_id = kConference;
        options.user_id = kUserId;
        return options;
    }

    std::size_t answers() const { return requests_to(answer_path()).size(); }

    std::future<outcome<void>> start_media_change(bool audio, bool on) {
        return start_on(queue(), [this, audio, on] {
            conference& c = object();
            return audio ? (on ? c.start_audio() : c.stop_audio())
                         : (on ? c.start_video() : c.stop_video());
        });
    }

    /// The media requests the service received, as "<start|stop> <body>", in order.
    std::vector<std::string> media_requests() const {
        std::vector<std::string> found;
        for (const auto& each : service_.requests()) {
            if (each.target == media_path("/start") || each.target == media_path("/stop")) {
                found.push_back((each.target == media_path("/start") ? "start " : "stop ") +
                                each.body);
            }
        }
        return found;
    }

    /// The pushed offers and the answer path's own ends: the success line, the handler's error.
    std::size_t exchanges_ended() const {
        return log_.count_starting_with("Answer sent OK") +
               log_.count_starting_with("Error when negotiating offer-answer: ");
    }

    const std::shared_ptr<parla_test::reply_slot> start_answer_ =
        std::make_shared<parla_test::reply_slot>(with_offer());
    const std::shared_ptr<parla_test::reply_slot> stop_answer_ =
        std::make_shared<parla_test::reply_slot>(with_offer());
};

TEST_F(ConferenceNegotiation, PushedOffersAreAnsweredEachOnItsOwn) {
    join_now();
    ASSERT_EQ(answers(), 1U);

    // "close" starts a new peer connection.
    local_service::offer_created_options closing = offer_for_us();
    closing.close = true;
    push_offer(closing);
    ASSERT_TRUE(parla_test::wait_until([this] { return answers() == 2; }));
    const auto connections = engine::calls(engine_call::create_peer_connection);
    ASSERT_EQ(connections.size(), 2U);
    EXPECT_EQ(connections[0].arguments, "false");
    EXPECT_EQ(connections[1].arguments, "true");

    // Two offers in quick succession give two answers.
    push_offer(offer_for_us());
    push_offer(offer_for_us());
    ASSERT_TRUE(parla_test::wait_until([this] { return answers() == 4; }));

    // A description the engine refuses is reported and changes nothing else.
    local_service::offer_created_options broken = offer_for_us();
    broken.sdp = "not a session description";
    push_offer(broken);
    ASSERT_TRUE(parla_test::wait_until([this] { return errors_sent().size() == 1; }));
    EXPECT_EQ(errors_sent()[0].at("errorType"), "RemoteDescriptionError");
    EXPECT_EQ(answers(), 4U);
    EXPECT_EQ(state_of(), State::joined);
    std::size_t logged = 0;
    for (const auto& line : log_.lines()) {
        logged += line.text.rfind("Error when negotiating offer-answer: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(logged, 1U);
    EXPECT_TRUE(leaves_sent().empty());
}

TEST_F(ConferenceNegotiation, AnOfferWithoutMediaPostsNothing) {
    nuvik::OfferCreated offer;
    offer.conference_id = kConference;
    offer.description.sdp = local_service::sdp_offer();
    fire(offer);
    // A request the offer started would keep the conference's guard until it was answered, and
    // the teardown waits for that guard: once it is done, such a request has reached the service.
    destroy();
    EXPECT_EQ(lines_equal("Trying to set description while we have no media"), 1U);
    EXPECT_EQ(lines_equal("Error when negotiating offer-answer: Conference has no media"), 1U);
    EXPECT_EQ(answers(), 0U);
    EXPECT_TRUE(errors_sent().empty());
}

TEST_F(ConferenceNegotiation, CandidatesArePostedAndTheirRefusalReported) {
    candidates_answer_->set(status_reply(403));
    join_now();
    // The engine's own candidates after the answer, refused.
    ASSERT_TRUE(parla_test::wait_until([this] { return errors_sent().size() == 1; }));
    const json::value report = errors_sent()[0];
    EXPECT_EQ(report.at("errorType"), "IceCandidateError");
    EXPECT_EQ(report.at("errorDescription"),
              "reporting ice candidates to the backend failed with message: REST API returned "
              "error: answered 403");
    EXPECT_EQ(requests_to(candidates_path()).size(), 1U);  // never sent again

    // An empty list is posted as well.
    candidates_answer_->set(local_service::reply{});
    fire(zarvo::parla::internal::ice_gathering_complete{"peer", {}});
    ASSERT_TRUE(
        parla_test::wait_until([this] { return bodies_to(candidates_path()).size() == 2; }));
    EXPECT_EQ(bodies_to(candidates_path())[1], (json::value{{"type", "SetPeerCandidatesRequest"}}));
    EXPECT_EQ(state_of(), State::joined);
}

TEST_F(ConferenceNegotiation, RenegotiationReplies) {
    join_now();
    struct row {
        const char* what;
        local_service::reply answer;
        std::string error;  // empty: resolves
    };
    const std::vector<row> rows = {
        {"an offer", with_offer(), ""},
        {"no offer", local_service::json_reply(local_service::media_reply()),
         "StartMediaResponse Must Contain SDP!"},
        {"refused", status_reply(403), "REST API returned error: answered 403"},
    };
    bool on = true;
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        start_answer_->set(each.answer);
        stop_answer_->set(each.answer);
        const std::size_t answered = answers();
        auto changed = start_media_change(false, on);
        const outcome<void> done = await(changed);
        if (each.error.empty()) {
            EXPECT_TRUE(done.resolved()) << message_of(done.error);
            EXPECT_EQ(answers(), answered + 1);
            on = !on;
        } else {
            ASSERT_FALSE(done.resolved());
            EXPECT_EQ(message_of(done.error), each.error);
            EXPECT_EQ(lines_equal("Renegotiating media state failed: " + each.error), 1U);
            EXPECT_EQ(answers(), answered);
        }
    }
    // The path names the local user; no failure reaches "/error".
    EXPECT_EQ(media_requests(), (std::vector<std::string>{R"(start {"media":["video"]})",
                                                          R"(stop {"media":["video"]})",
                                                          R"(stop {"media":["video"]})"}));
    EXPECT_TRUE(errors_sent().empty());
    EXPECT_EQ(state_of(), State::joined);
}

TEST_F(ConferenceNegotiation, ChangesWaitForTheStepInFlight) {
    // The join's own step is in flight while the engine initialises.
    engine::call_hold init = engine::hold_next(engine_call::init);
    auto joined = start_join();
    ASSERT_TRUE(init.wait_until_reached(5s));
    auto video_on = start_media_change(false, true);
    auto audio_off = start_media_change(true, false);
    // An opposite request drops the pending one; as the join's step turns video off already, it
    // rides on that step.
    auto video_off = start_media_change(false, false);
    auto video_on_again = start_media_change(false, true);
    init.release();
    ASSERT_TRUE(await(joined).resolved());
    EXPECT_TRUE(await(video_off).resolved());
    const outcome<void> first = await(video_on);
    ASSERT_FALSE(first.resolved());
    EXPECT_EQ(message_of(first.error), "Operation canceled: Destroyed");
    EXPECT_TRUE(await(video_on_again).resolved());
    EXPECT_TRUE(await(audio_off).resolved());
    // Turning on goes first; each step waits for the one before.
    EXPECT_EQ(media_requests(), (std::vector<std::string>{R"(start {"media":["video"]})",
                                                          R"(stop {"media":["audio"]})"}));
    EXPECT_EQ(answers(), 3U);
}

/// How a result ended: empty when it resolved, else its error's text.
std::string ending_of(const outcome<void>& ended) {
    if (ended.resolved()) {
        return "";
    }
    return ended.error ? message_of(ended.error) : "still pending";
}

/// One step of a negotiation sequence, carried out in order by `StepSequences`.
enum class act {
    offerless_join_reply,  // the join reply carries no offer
    join,                  // joins and waits until joined
    begin_join,            // starts the join; its outcome is the row's `join_error`
    hold_answer_creation,  // the engine holds its next create_answer
    hold_answer_reply,     // the service holds its next reply to an answer
    hold_media_start,      // ... to a media start
    hold_leave_reply,      // ... to a leave
    reached,               // waits until the newest hold holds its call
    release,               // lets the newest hold go
    release_offer,         // lets the newest hold go and waits until the offer it held is answered
    local_participant,     // the service adds the local user; waits for its record
    start_audio,           // the row's media change, one per row
    stop_audio,
    start_video,
    pending,               // the change has not settled
    settled,               // waits until the change has settled
    refuse_answers,        // answers get 500 from now on
    accept_answers,        // and 200 again
    refuse_media_changes,  // media starts and stops get 403
    push_offer,            // pushes an offer and waits until its exchange has ended
    leave,                 // starts a leave and waits until it is queued or under way
    left,                  // waits until the leave has resolved
    close,                 // the service ends the conference; waits until the join saw it
};

TEST_F(ConferenceNegotiation, StepSequences) {
    keep_objects_after_their_media_ended();
    on_internal_event<zp::participant_added>([events = events_](const zp::participant_added& e) {
        events->add("added " + e.participant.user_id);
    });
    on_internal_event<zp::participant_updated>(
        [events = events_](const zp::participant_updated& e) {
            const std::optional<bool>& sending = e.participant.is_sending_audio;
            events->add("updated " + e.participant.user_id +
                        " send=" + (sending ? (*sending ? "1" : "0") : "?"));
        });
    struct row {
        const char* what;
        bool audio;  // the join's local audio; its video is off
        std::vector<act> acts;
        std::string change_error;  // the change's; empty: it resolves
        std::string join_error;    // of a `begin_join`; empty: it resolves
        std::size_t answers;       // posted in the row
        std::string media;         // the media requests, as `media_requests` gives them, joined
        std::string updates;       // the local user's "participant_updated", joined
        std::string line;          // logged once; none when empty
    };
    const auto steps = [](auto... acts) { return std::vector<act>{acts...}; };
    const std::string start_audio = R"(start {"media":["audio"]})";
    const std::string start_video = R"(start {"media":["video"]})";
    const std::string stop_audio = R"(stop {"media":["audio"]})";
    const std::string leaving = "Operation canceled: Leaving conference on request";
    const std::string closed = "Conference closed remotely";
    const std::vector<row> rows = {
        {"without an offer in the join reply, the first pushed offer closes the join's step", true,
         steps(act::offerless_join_reply, act::join, act::local_participant, act::start_audio,
               act::pending, act::push_offer, act::settled),
         "", "", 1, "", "send=1", ""},
        {"without an offer in the join reply, a change waits for the first pushed offer", false,
         steps(act::offerless_join_reply, act::join, act::local_participant, act::start_audio,
               act::pending, act::push_offer, act::settled),
         "", "", 2, start_audio, "send=1",
         "Requested media state changed during renegotiation - restarting renegotiation"},
        {"a pushed offer's answer refused with 500 fails the change on the step", true,
         steps(act::join, act::hold_media_start, act::start_video, act::reached,
               act::refuse_answers, act::push_offer, act::settled, act::accept_answers,
               act::release_offer),
         "Unexpected http status code: 500", "", 3, start_video, "",
         "Error when negotiating offer-answer: Unexpected http status code: 500"},
        {"a pushed offer closes the step before the service's reply to it", false,
         steps(act::join, act::local_participant, act::hold_media_start, act::start_audio,
               act::reached, act::push_offer, act::settled, act::release_offer),
         "", "", 3, start_audio, "send=1", ""},
        {"an offer during a leave is answered and leaves the step alone", true,
         steps(act::join, act::hold_media_start, act::start_video, act::reached,
               act::hold_leave_reply, act::leave, act::reached, act::push_offer, act::pending,
               act::release, act::left, act::settled, act::release),
         "Operation canceled: Destroyed", "", 2, start_video, "",
         "Trying to set description while we have no media"},
        {"a leave queued while the join's answer is made: nothing is posted", true,
         steps(act::hold_answer_creation, act::begin_join, act::reached, act::start_audio,
               act::pending, act::leave, act::release),
         leaving, leaving, 0, "", "", ""},
        {"a leave queued while the join's answer is on its way", true,
         steps(act::hold_answer_reply, act::begin_join, act::reached, act::start_audio,
               act::pending, act::leave, act::release),
         leaving, leaving, 1, "", "", ""},
        {"closed while the join's answer is made: nothing is posted", true,
         steps(act::hold_answer_creation, act::begin_join, act::reached, act::start_audio,
               act::pending, act::close, act::release),
         closed, closed, 0, "", "", ""},
        {"closed while the join's answer is on its way", true,
         steps(act::hold_answer_reply, act::begin_join, act::reached, act::start_audio,
               act::pending, act::close, act::release),
         closed, closed, 1, "", "", ""},
        {"start_audio announces the local participant", false,
         steps(act::join, act::local_participant, act::start_audio, act::settled), "", "", 2,
         start_audio, "send=1", ""},
        {"stop_audio announces the local participant", true,
         steps(act::join, act::local_participant, act::stop_audio, act::settled), "", "", 2,
         stop_audio, "send=0", ""},
        {"a failed step announces nothing", false,
         steps(act::join, act::local_participant, act::refuse_media_changes, act::start_audio,
               act::settled),
         "REST API returned error: answered 403", "", 1, start_audio, "",
         "Renegotiating media state failed: REST API returned error: answered 403"},
        {"audio already on: announced at once, nothing posted", true,
         steps(act::join, act::local_participant, act::start_audio, act::settled), "", "", 1, "",
         "send=1", ""},
    };
    struct held {
        std::function<bool()> reached;
        std::function<void()> release;
    };
    for (const row& each : rows) {
        SCOPED_TRACE(each.what);
        engine::reset();
        answer_join(join_reply());
        answer_answer_->set(local_service::reply{});
        start_answer_->set(with_offer());
        stop_answer_->set(with_offer());
        const std::size_t answers_before = answers();
        const std::size_t media_before = media_requests().size();
        const std::size_t lines_before = log_.lines().size();
        const std::size_t events_before = events_->names().size();
        std::vector<held> holds;  // newest last; each lets go when it is dropped
        const auto hold_reply = [this, &holds](const std::string& target) {
            auto hold =
                std::make_shared<local_service::reply_hold>(service_.hold_replies("POST", target));
            holds.push_back(
                {[hold] { return hold->wait_until_reached(5s); }, [hold] { hold->release(); }});
        };
        std::future<outcome<void>> joined;
        std::future<outcome<void>> changed;
        std::future<outcome<void>> left;
        std::optional<outcome<void>> change;
        for (const act step : each.acts) {
            switch (step) {
                case act::offerless_join_reply: {
                    local_service::join_reply_options options = join_reply_for();
                    options.offer.reset();
                    answer_join(join_reply(options));
                    break;
                }
                case act::join: {
                    auto started = start_join(command(each.audio));
                    ASSERT_EQ(ending_of(await(started)), "");
                    break;
                }
                case act::begin_join:
                    joined = start_join(command(each.audio));
                    break;
                case act::hold_answer_creation: {
                    auto hold = std::make_shared<engine::call_hold>(
                        engine::hold_next(engine_call::create_answer));
                    holds.push_back({[hold] { return hold->wait_until_reached(5s); },
                                     [hold] { hold->release(); }});
                    break;
                }
                case act::hold_answer_reply:
                    hold_reply(answer_path());
                    break;
                case act::hold_media_start:
                    hold_reply(media_path("/start"));
                    break;
                case act::hold_leave_reply:
                    hold_reply(path_of(kConference, "/leave"));
                    break;
                case act::reached:
                    ASSERT_FALSE(holds.empty());
                    ASSERT_TRUE(holds.back().reached());
                    break;
                case act::release:
                case act::release_offer: {
                    ASSERT_FALSE(holds.empty());
                    const std::size_t before = exchanges_ended();
                    holds.back().release();
                    holds.pop_back();
                    if (step == act::release_offer) {
                        ASSERT_TRUE(parla_test::wait_until(
                            [this, before] { return exchanges_ended() > before; }, 5s));
                    }
                    break;
                }
                case act::local_participant: {
                    const std::size_t before = events_->names().size();
                    push(local_service::participant_added(
                        kConference, local_service::service_participant{kUserId}));
                    ASSERT_TRUE(events_->wait_for(before + 1));
                    ASSERT_EQ(events_->names().back(), std::string("added ") + kUserId);
                    break;
                }
                case act::start_audio:
                case act::stop_audio:
                case act::start_video:
                    changed = start_media_change(step != act::start_video, step != act::stop_audio);
                    break;
                case act::pending:
                    run_on(queue(), [] {});
                    ASSERT_TRUE(changed.valid());
                    EXPECT_NE(changed.wait_for(0s), std::future_status::ready);
                    break;
                case act::settled:
                    change = await(changed);
                    break;
                case act::refuse_answers:
                    answer_answer_->set(status_reply(500));
                    break;
                case act::accept_answers:
                    answer_answer_->set(local_service::reply{});
                    break;
                case act::refuse_media_changes:
                    start_answer_->set(status_reply(403));
                    stop_answer_->set(status_reply(403));
                    break;
                case act::push_offer: {
                    const std::size_t before = exchanges_ended();
                    push_offer(offer_for_us());
                    ASSERT_TRUE(parla_test::wait_until(
                        [this, before] { return exchanges_ended() > before; }, 5s));
                    run_on(queue(), [] {});  // the step's closing, in the same task
                    break;
                }
                case act::leave:
                    left = start_leave();
                    ASSERT_TRUE(parla_test::wait_until([this] {
                        return run_on(queue(), [this] {
                            return seam::queued_leaves(object()) > 0 ||
                                   seam::state(object()) == State::leaving;
                        });
                    }));
                    break;
                case act::left:
                    ASSERT_TRUE(await(left).resolved());
                    break;
                case act::close:
                    push(local_service::conference_destroyed(kConference));
                    ASSERT_TRUE(parla_test::wait_until([this] {
                        return run_on(queue(), [this] { return seam::closed_remotely(object()); });
                    }));
                    break;
            }
        }
        holds.clear();
        if (joined.valid()) {
            EXPECT_EQ(ending_of(await(joined)), each.join_error);
        }
        EXPECT_EQ(ending_of(change ? *change : await(changed)), each.change_error);
        if (left.valid()) {
            EXPECT_TRUE(await(left).resolved());
        }
        // The teardown waits for every chain the row started; a fresh object serves the next.
        destroy();
        add_conference(kConference);

        EXPECT_EQ(answers() - answers_before, each.answers);
        const auto joined_text = [](const std::vector<std::string>& texts, std::size_t from) {
            std::string text;
            for (std::size_t i = from; i < texts.size(); ++i) {
                text += (text.empty() ? "" : ", ") + texts[i];
            }
            return text;
        };
        EXPECT_EQ(joined_text(media_requests(), media_before), each.media);
        std::vector<std::string> updates;
        const std::vector<std::string> names = events_->names();
        const std::string local_update = std::string("updated ") + kUserId + ' ';
        for (std::size_t i = events_before; i < names.size(); ++i) {
            if (names[i].rfind("updated ", 0) == 0) {
                updates.push_back(names[i].rfind(local_update, 0) == 0
                                      ? names[i].substr(local_update.size())
                                      : names[i]);
            }
        }
        EXPECT_EQ(joined_text(updates, 0), each.updates);
        if (!each.line.empty()) {
            const auto lines = log_.lines();
            EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                    lines.end(),
                                    [&each](const auto& line) { return line.text == each.line; }),
                      1);
        }
    }
    // No failure of a step is reported to the service.
    EXPECT_TRUE(errors_sent().empty());
}

}  // namespace
