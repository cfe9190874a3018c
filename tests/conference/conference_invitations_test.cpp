// Declining and inviting on a conference object: the pending invitation it takes, the token it
// adopts, the request it sends and how it reads the reply, also when the reply comes after the
// object, or its session, is gone.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conference/conference_object_fixture.hpp"
#include "conference/conference_test_common.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"
#include "local_service/conference_pushes.hpp"
#include "local_service/invitation_routes.hpp"
#include "local_service/messages.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using local_service::decline_answer;
using local_service::invite_answer;

// Feeds invitations to the library as signalling messages, then declines or invites on a
// conference object and checks the request that follows. An invitation stays pending under its
// conference id until a decline or an invite takes it, and its token is adopted by a conference
// that has none; the token then shows both in the request header and in the conference's request
// builder. The start_ helpers return a future, so a test can destroy the object or close the
// session while a reply is held back. Handlers and counters are touched on the SDK thread only.
class ConferenceInvitations : public parla_test::ConferenceObjectFixture {
protected:
    void SetUp() override {
        ConferenceObjectFixture::SetUp();
        add_invitation_routes(kConference);
    }

    // All conferences answer from the same two slots, so a test sets the reply just before the
    // operation it is meant for.
    void add_invitation_routes(const std::string& id) {
        service_.add_route("POST", decline_path(id), answer_from(decline_answer_));
        service_.add_route("POST", invite_path(id), answer_from(invite_answer_));
    }

    static std::string decline_path(const std::string& id = kConference) {
        return path_of(id, "/decline");
    }
    static std::string invite_path(const std::string& id = kConference) {
        return path_of(id, "/invite");
    }

    /// Reads a pushed invitation to `kConference` as the signalling channel would, on the SDK
    /// thread.
    void receive_invitation(const std::optional<std::string>& token,
                            const std::string& id = kConference) {
        local_service::invitation_options options;
        options.conference_id = id;
        options.conf_token = token;
        // The invitation travels as JSON text through the library's own message reader, so parsing
        // and storing are exercised too and nothing is planted by hand.
        const std::string text =
            local_service::json_text(local_service::invitation_received(options));
        // The text can be captured by reference because run_on hands back the result, so the task
        // has ended before this function returns.
        const auto read = run_on(
            queue(), [this, &text] { return nuvik::handle_websocket_message(text, notifier()); });
        ASSERT_EQ(read, nuvik::websocket_message_outcome::delivered);
    }

    // Returns before the decline has ended, which a test needs when it holds the reply back;
    // decline() is the waiting form.
    std::future<outcome<void>> start_decline(const std::string& id = kConference) {
        return parla_test::start_on(queue(),
                                    [this, id] { return object(id).decline_invitation(); });
    }
    outcome<void> decline(const std::string& id = kConference) {
        auto declined = start_decline(id);
        return await(declined);
    }

    std::future<outcome<void>> start_invite(const nuvik::ConferenceInvitation& invitation) {
        // The invitation is captured by value, as the task may run after the caller has moved on.
        return parla_test::start_on(queue(),
                                    [this, invitation] { return object().invite(invitation); });
    }

    /// The "X-conf-access-token" of each request to `target`, in order; empty when it had none.
    std::vector<std::string> tokens_sent_to(const std::string& target) const {
        std::vector<std::string> tokens;
        for (const auto& each : requests_to(target)) {
            // Starts empty for each request, so one without the header still adds an entry and the
            // result keeps one element per request.
            std::string token;
            for (const auto& [name, value] : each.headers) {
                if (name == "X-conf-access-token") {
                    token = value;
                }
            }
            tokens.push_back(token);
        }
        return tokens;
    }

    // Shows the token the conference would use for its next request, independently of what has
    // been sent so far.
    std::optional<std::string> builder_token(const std::string& id) {
        return run_on(queue(), [this, id] {
            return seam::request_builder(object(id)).find_header("X-conf-access-token");
        });
    }

    /// Collects the refused conference access tokens announced on the notifier.
    void record_cat_refusals() {
        run_on(queue(), [this] {
            // The handler refers to the fixture, so its id is kept and the handler has to be
            // removed before the fixture goes away.
            refusal_id_ = notifier().add_handler<nuvik::invalid_cat_exception>(
                [this](const nuvik::invalid_cat_exception&) { ++cat_refusals_; });
        });
    }
    void TearDown() override {
        // Empty in tests that never recorded refusals. The removal comes before the base TearDown,
        // while the notifier and the SDK queue can still be used.
        if (refusal_id_) {
            run_on(queue(), [this] {
                notifier().remove_handler<nuvik::invalid_cat_exception>(std::move(refusal_id_));
            });
        }
        ConferenceObjectFixture::TearDown();
    }

    const std::shared_ptr<reply_slot> decline_answer_ =
        std::make_shared<reply_slot>(local_service::decline_reply());
    const std::shared_ptr<reply_slot> invite_answer_ =
        std::make_shared<reply_slot>(local_service::invite_reply());
    std::unique_ptr<nuvik::notifier_handler_id_t> refusal_id_;
    int cat_refusals_ = 0;  // on the SDK thread
};

// A table of conferences that differ in the invitations pushed, the token they already had and the
// answer to the decline. Each one is declined twice, and only the first decline may send a
// request.
TEST_F(ConferenceInvitations, DeclineTakesThePendingInvitationAndItsTokenOnce) {
    const struct {
        const char* name;
        std::vector<std::optional<std::string>> invitations;  // pushed in turn
        std::optional<std::string> own_token;                 // the conference's before
        decline_answer answer;
        bool resolves;
        // Empty stands for a request without the token header.
        std::string token_sent;
    } cases[] = {
        {"an invitation's token is adopted",
         {std::string("cat-inv")},
         {},
         decline_answer::ok,
         true,
         "cat-inv"},
        {"no token", {std::nullopt}, {}, decline_answer::no_content, true, ""},
        {"a newer invitation without a token leaves none",
         {std::string("cat-inv"), std::nullopt},
         {},
         decline_answer::ok,
         true,
         ""},
        {"a conference with a token keeps it",
         {std::string("cat-inv")},
         std::string("cat-own"),
         decline_answer::ok,
         true,
         "cat-own"},
        {"a refusal fails and the adopted token stays",
         {std::string("cat-inv")},
         {},
         decline_answer::forbidden,
         false,
         "cat-inv"},
    };
    int n = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Pending invitations and recorded requests both go by conference id, so a new id per case
        // starts from nothing.
        const std::string id = "declined-" + std::to_string(++n);
        add_conference(id, each.own_token);
        add_invitation_routes(id);
        decline_answer_->set(local_service::decline_reply(each.answer));
        // A later invitation replaces the earlier one completely: after "cat-inv" and then one
        // without a token, the decline sends no token and does not fall back to the older one.
        for (const auto& token : each.invitations) {
            receive_invitation(token, id);
        }

        const outcome<void> first = decline(id);
        EXPECT_EQ(first.resolved(), each.resolves) << parla_test::message_of(first.error);
        // Also resolves after the forbidden answer, so a failed decline has used up the invitation
        // just as a successful one does.
        const outcome<void> second = decline(id);
        EXPECT_TRUE(second.resolved()) << "nothing pending any more: resolves at once";

        EXPECT_EQ(tokens_sent_to(decline_path(id)), std::vector<std::string>{each.token_sent})
            << "one request, the second decline sends nothing";
        // No local participant was added to this conference, and the request then names the type
        // USER.
        EXPECT_EQ(
            bodies_to(decline_path(id)),
            std::vector<boost::json::value>{boost::json::parse(R"({"participantType":"USER"})")});
        // The adopted token stays in the builder after the decline, even a refused one; a token
        // the conference had before is not replaced.
        EXPECT_EQ(builder_token(id).value_or(""), each.token_sent);
        EXPECT_EQ(state_of(id), State::idle) << "a decline leaves the state";
        EXPECT_TRUE(decline(kConference).resolved()) << "the other conference had nothing pending";
    }
    // All invitations named other conferences, so the declines on this one never found anything to
    // send.
    EXPECT_TRUE(requests_to(decline_path()).empty());
}

TEST_F(ConferenceInvitations, DeclineWithoutInvitationSendsNothingAndALaterOneStaysPending) {
    // With nothing pending the decline resolves without a request, and it must not mark the
    // conference in a way that would swallow the invitation arriving next.
    EXPECT_TRUE(decline().resolved());
    receive_invitation(std::string("cat-late"));
    EXPECT_TRUE(decline().resolved());
    EXPECT_EQ(tokens_sent_to(decline_path()), std::vector<std::string>{"cat-late"});
}

TEST_F(ConferenceInvitations, DeclineNamesTheLocalParticipantsTypeInAnyState) {
    enter_joined();
    const std::string own = kUserId;
    run_on(queue(), [this, own] {
        // The participant is added under the local user's id first, because the type is then set
        // on that entry.
        seam::add_participant(object(), own);
        seam::set_participant_type(object(), own, zarvo::parla::participant_type::listener);
    });
    // Without a token the request differs from the earlier declines only in the participant type
    // and the joined state.
    receive_invitation(std::nullopt);
    EXPECT_TRUE(decline().resolved());
    EXPECT_EQ(
        bodies_to(decline_path()),
        std::vector<boost::json::value>{boost::json::parse(R"({"participantType":"LISTENER"})")});
    EXPECT_EQ(state_of(), State::joined);
}

TEST_F(ConferenceInvitations, InviteSendsTheProfilesAndReadsAReserveSlotResponse) {
    nuvik::ConferenceInvitation invitation;
    nuvik::ConferenceInvitation::ExternalProfile profile;
    profile.externalId = "ext-1";
    profile.externalName = std::string("Bob");
    // Reaches the field as a plain vector so that push_back can add to it.
    static_cast<std::vector<nuvik::ConferenceInvitation::ExternalProfile>&>(
        invitation.externalProfiles)
        .push_back(profile);

    // A success status alone is not enough: a reply that carries another kind of record fails the
    // invite, while an added pin code does no harm.
    const struct {
        const char* name;
        local_service::reply answer;
        bool resolves;
    } cases[] = {
        {"a reserved slot", local_service::invite_reply(invite_answer::reserve_slot), true},
        {"with a pin code", local_service::invite_reply(invite_answer::reserve_slot, "0042"), true},
        {"another record", local_service::invite_reply(invite_answer::not_a_reserve_slot), false},
        {"a refusal", local_service::error_reply(403, 403, "FORBIDDEN", "no"), false},
    };
    // Pushed once for four invites. The first takes it and adopts the token, and the other three
    // send the same token from the conference itself.
    receive_invitation(std::string("cat-inv"));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        invite_answer_->set(each.answer);
        auto invited = start_invite(invitation);
        const outcome<void> done = await(invited);
        EXPECT_EQ(done.resolved(), each.resolves) << parla_test::message_of(done.error);
    }
    const auto bodies = bodies_to(invite_path());
    // One request per case, the failing ones included. The count is asserted before the first body
    // is accessed.
    ASSERT_EQ(bodies.size(), 4U);
    EXPECT_EQ(bodies[0],
              boost::json::parse(
                  R"({"externalProfiles":[{"externalName":"Bob","externalId":"ext-1"}]})"));
    EXPECT_EQ(tokens_sent_to(invite_path()),
              (std::vector<std::string>{"cat-inv", "cat-inv", "cat-inv", "cat-inv"}))
        << "the first invite took the invitation and adopted its token";
}

TEST_F(ConferenceInvitations, AReplyAfterTheConferenceOrItsSessionIsGoneIsStillRead) {
    // The conference alone goes, or the session closes and takes it along.
    for (const bool close_session : {false, true}) {
        SCOPED_TRACE(close_session ? "session closed" : "conference destroyed");
        // The first pass destroyed the conference, so the second has to create it again before it
        // can close the session; the routes are still registered.
        if (close_session) {
            add_conference(kConference);
        }
        record_cat_refusals();
        decline_answer_->set(local_service::invalid_cat_reply());
        receive_invitation(std::string("cat-inv"));
        // Set before the decline starts, so that its reply cannot slip through.
        local_service::reply_hold held = service_.hold_replies("POST", decline_path());
        auto declined = start_decline();
        // The request must have arrived before the object goes, otherwise the test would cover a
        // decline that was never sent.
        ASSERT_TRUE(held.wait_until_reached(5s));

        if (close_session) {
            ASSERT_TRUE(close().resolved());
        } else {
            destroy();
        }
        // Only now can the reply be read, with the conference or the whole session already gone.
        held.release();
        const outcome<void> done = await(declined);
        // Checked first, since rethrowing a null exception_ptr is not allowed.
        ASSERT_TRUE(done.error);
        EXPECT_THROW(std::rethrow_exception(done.error), nuvik::invalid_cat_exception);
        // The counter is changed by a handler on the SDK thread, so it is read there as well. The
        // refusal still reaches the notifier once, although the object that asked is gone.
        EXPECT_EQ(run_on(queue(), [this] { return cat_refusals_; }), 1)
            << "the refusal is announced";
        // Each pass registers its own handler. Removing it and resetting the counter lets the
        // second pass expect one refusal again and not two.
        run_on(queue(), [this] {
            notifier().remove_handler<nuvik::invalid_cat_exception>(std::move(refusal_id_));
            cat_refusals_ = 0;
        });
    }
}

TEST_F(ConferenceInvitations, AnInvitationNamingNoConferenceIsNeverTakenByADecline) {
    // Covers both forms of such an invitation, with the key for the conference present and with
    // the key left out.
    for (const bool with_key : {true, false}) {
        local_service::invitation_options options;
        options.conf_token = "cat-nowhere";
        const std::string text = local_service::json_text(
            local_service::invitation_naming_no_conference(with_key, options));
        run_on(queue(), [this, &text] { nuvik::handle_websocket_message(text, notifier()); });
    }
    // This is the conference that would find the invitation if one without a conference were filed
    // under an empty id.
    add_conference("");
    add_invitation_routes("");
    EXPECT_TRUE(decline("").resolved());
    EXPECT_TRUE(requests_to(decline_path("")).empty()) << "nothing pending under the empty id";
    EXPECT_EQ(builder_token("").value_or(""), "") << "no token adopted";
}

}  // namespace
