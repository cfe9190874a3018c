// Declining invitations through the conference service: which requests reach the service, the
// conference access token each carries, the conference objects a decline makes, and the token a
// join adopts from an invitation.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "local_service/invitation_routes.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;

/// The value of the request's field `name` (any letter case); none when it has none.
std::optional<std::string> header_of(const local_service::recorded_request& request,
                                     const std::string& name) {
    // The sizes are compared first because std::equal takes only the start of the name and would
    // read past its end if the field were longer. The first matching field wins, so for a repeated
    // field the earliest value is returned.
    for (const auto& [field, value] : request.headers) {
        if (field.size() == name.size() &&
            std::equal(field.begin(), field.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

// None means that the request has no such field at all, which the tests tell apart from a field
// with an empty value.
std::optional<std::string> conference_token_of(const local_service::recorded_request& request) {
    return header_of(request, "X-conf-access-token");
}

/// The invitations the application heard, counted by conference id.
class invitation_log {
public:
    // Runs as the event handler, possibly while a test waits in wait_for, so the count changes
    // under the lock and all waiters are woken to check it again.
    void add(const zarvo::parla::conference_invitation_received& event) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The first invitation to an id creates its entry at zero and then raises it to 1.
        ++counts_[event.conference_id];
        changed_.notify_all();
    }

    /// Waits until `count` invitations to `conference_id` have arrived; false on timeout.
    bool wait_for(const std::string& conference_id, std::size_t count,
                  std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before any waiting, so an invitation that arrived earlier counts
        // at once. Counts are never reset, so a caller passes the running total it expects: after
        // a second push to the same id it must ask for 2, because asking for 1 would return
        // without waiting for the new one.
        return changed_.wait_for(lock, limit, [&] { return counts_[conference_id] >= count; });
    }

private:
    // Guards counts_, which the handler writes and the test thread reads. The lookup in wait_for
    // needs it too, since it adds a zero entry for an id not heard yet.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::size_t> counts_;
};

// Sets just the id and the token and leaves the other options at their defaults. A token of none
// makes an invitation that carries no token.
local_service::invitation_options invitation_to(const std::string& conference_id,
                                                std::optional<std::string> token) {
    local_service::invitation_options made;
    made.conference_id = conference_id;
    made.conf_token = std::move(token);
    return made;
}

// Subscribes a log to the invitation events before each test, so that a push can be followed by a
// wait for its arrival. Without that wait a decline could run before the library has the
// invitation and would then send nothing.
class InvitationDecline : public ConferenceServiceFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, because the subscription below already goes through
        // conference().
        ConferenceServiceFixture::SetUp();
        auto added = settle_public(conference().add_event_handler(
            zarvo::parla::event_handler<zarvo::parla::conference_invitation_received>(
                [log = invitations_](const zarvo::parla::conference_invitation_received& event) {
                    log->add(event);
                })));
        ASSERT_TRUE(added.resolved()) << message_of(added.error);
        // Moved out of the settled result into a member, so that the connection outlives this
        // function.
        connections_.push_back(std::move(*added.value));
    }

    /// Pushes the invitation and waits until the application has heard it, by which time the
    /// library has stored it.
    void push_invitation(const local_service::invitation_options& invitation) {
        // The total is raised before the push and is the number to wait for. With two pushes to
        // "conf-3" the waits are for 1 and then 2, so the second cannot be satisfied by the first
        // event.
        const std::size_t heard = ++pushed_[invitation.conference_id];
        // A failed ASSERT here leaves only this helper. The calling test is marked as failed but
        // runs on.
        ASSERT_EQ(
            script_.push(invitation.conference_id, local_service::invitation_received(invitation)),
            1U);
        ASSERT_TRUE(invitations_->wait_for(invitation.conference_id, heard));
        if (invitation.conf_token) {
            secrets_.push_back(*invitation.conf_token);
        }
    }

    // Reduces the outcome to one text: empty when the decline resolved, otherwise the error's
    // message. A result with neither a value nor an error becomes "not settled", so a timeout
    // cannot pass for success.
    std::string decline(const std::string& conference_id) {
        const auto declined = settle_public(conference().decline_invitation(conference_id));
        if (declined.resolved()) {
            return "";
        }
        return declined.error ? message_of(declined.error) : "not settled";
    }

    std::vector<std::optional<std::string>> decline_tokens() const {
        std::vector<std::optional<std::string>> tokens;
        for (const auto& each : calls_of(scripted_call::decline)) {
            tokens.push_back(conference_token_of(each.request));
        }
        return tokens;
    }

    // Shared with the handler made in SetUp. The pointer is const, while the log behind it keeps
    // changing.
    const std::shared_ptr<invitation_log> invitations_ = std::make_shared<invitation_log>();
    // Pushes made through push_invitation, by conference id. These totals must keep step with the
    // log, so a test that calls script_.push directly has to work out its own count to wait for.
    std::map<std::string, std::size_t> pushed_;
};

// Each row pushes its invitations, declines the given number of times, and compares both the
// outcomes and the tokens of the requests that really went out.
TEST_F(InvitationDecline, PushAndDeclineSequences) {
    using local_service::decline_answer;
    struct sequence_case {
        const char* name;
        /// A conference access token the conference holds before any invitation: "conf-a" is
        /// joined with it first.
        std::optional<std::string> joined_with;
        std::vector<std::optional<std::string>> invitation_tokens;  // pushed in turn
        decline_answer answer;
        // May be larger than the number of requests in `sent`: once the invitation is used up, a
        // further decline resolves without a request.
        int declines;
        std::vector<std::optional<std::string>> sent;  // the token of each "/decline"
        std::vector<bool> resolved;                    // each decline's result
    };
    // In the refused row the first decline sends "invite-token-1" and fails, and the second finds
    // no invitation, sends nothing and resolves: one request, results false and true. In the row
    // whose newer invitation has no token, the request carries none, because the newer invitation
    // replaces the older one whole and does not inherit its token.
    const std::vector<sequence_case> cases = {
        {"an invitation token, declined twice",
         std::nullopt,
         {"invite-token-1"},
         decline_answer::ok,
         2,
         {"invite-token-1"},
         {true, true}},
        {"no token",
         std::nullopt,
         {std::nullopt},
         decline_answer::no_content,
         1,
         {std::nullopt},
         {true}},
        {"a newer invitation without a token",
         std::nullopt,
         {"invite-token-1", std::nullopt},
         decline_answer::ok,
         1,
         {std::nullopt},
         {true}},
        {"a newer invitation with another token",
         std::nullopt,
         {"invite-token-1", "invite-token-2"},
         decline_answer::ok,
         1,
         {"invite-token-2"},
         {true}},
        {"a refused decline does not give the invitation back",
         std::nullopt,
         {"invite-token-1"},
         decline_answer::forbidden,
         2,
         {"invite-token-1"},
         {false, true}},
        {"a joined conference keeps its own token",
         std::string("own-token"),
         {"invite-token-1"},
         decline_answer::ok,
         1,
         {"own-token"},
         {true}},
    };
    int round = 0;
    for (const sequence_case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case in a conference of its own, so nothing of the earlier ones is held.
        const std::string id = "conf-" + std::to_string(++round);
        // The scripted answer stays in place until it is replaced, so each row sets its own before
        // any decline.
        script_.replace(scripted_call::decline, local_service::decline_reply(each.answer));
        // Recorded calls add up over the rows. The first row leaves one decline behind, so the
        // second row's requests start at index 1.
        const std::size_t declines_before = calls_of(scripted_call::decline).size();
        // The join has to precede the pushes. A join adopts the token of a waiting invitation,
        // while this row needs the conference to hold its own token already when the invitation
        // arrives.
        if (each.joined_with) {
            secrets_.push_back(*each.joined_with);
            join_options options = audio_only();
            options.connection.conference_access_token = each.joined_with;
            ASSERT_TRUE(join(record_of(id), options).resolved());
        }
        for (const auto& token : each.invitation_tokens) {
            push_invitation(invitation_to(id, token));
        }
        std::vector<bool> resolved;
        for (int n = 0; n < each.declines; ++n) {
            // An empty text means resolved. The wording of a refusal is not compared here, just
            // the fact of it.
            resolved.push_back(decline(id).empty());
        }
        EXPECT_EQ(resolved, each.resolved);

        const auto all = calls_of(scripted_call::decline);
        std::vector<std::optional<std::string>> sent;
        for (std::size_t n = declines_before; n < all.size(); ++n) {
            EXPECT_EQ(all[n].conference_id, id);
            const auto body = boost::json::parse(all[n].request.body).as_object();
            EXPECT_EQ(body.at("participantType"), "USER");
            sent.push_back(conference_token_of(all[n].request));
        }
        // Comparing whole lists also checks the number of requests, so a missing or an extra
        // decline fails as well as a wrong token.
        EXPECT_EQ(sent, each.sent);
        if (each.joined_with) {
            // The decline of the joined conference's own id leaves it joined.
            EXPECT_EQ(current_text(), std::to_string(static_cast<int>(status::joined)));
            ASSERT_TRUE(leave().resolved());
        }
    }
}

// Declining an id the library does not hold creates a conference object for it, whether or not an
// invitation is waiting. The invitation decides only whether a request goes to the service.
TEST_F(InvitationDecline, AnUnknownIdIsMadeAndRegisteredButNotCurrent) {
    struct unknown_case {
        const char* name;
        std::optional<local_service::invitation_options> pending;
        std::size_t requests;
    };
    const std::vector<unknown_case> cases = {
        {"without an invitation", std::nullopt, 0},
        {"with an invitation", invitation_to("invited-b", std::string("invite-token-b")), 1},
    };
    for (const unknown_case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string id = each.pending ? each.pending->conference_id : "unknown-a";
        if (each.pending) {
            push_invitation(*each.pending);
        }
        // Cleared after the push, so the list compared below holds what the decline itself
        // announced.
        statuses_->clear();
        const std::size_t before = calls_of(scripted_call::decline).size();
        EXPECT_EQ(decline(id), "");
        // Order and ids both count: the creating event comes first and has no id yet, and the
        // created event names the conference.
        EXPECT_EQ(statuses_->events(), (event_list{{status::creating, ""}, {status::created, id}}));
        EXPECT_EQ(calls_of(scripted_call::decline).size(), before + each.requests);
        // Registered, not current; a second decline finds it and sends nothing more.
        const auto held = held_ids();
        EXPECT_NE(std::find(held.begin(), held.end(), id), held.end());
        EXPECT_EQ(current_text(), "Conference does not exist!");
        statuses_->clear();
        EXPECT_EQ(decline(id), "");
        EXPECT_TRUE(statuses_->events().empty());
        // For "invited-b" the count goes from 0 to 1 with the first decline and is still 1 here,
        // because that decline used up the invitation.
        EXPECT_EQ(calls_of(scripted_call::decline).size(), before + each.requests);
    }
}

TEST_F(InvitationDecline, AJoinAdoptsTheInvitationsTokenAndKeepsItAfterAFailedJoin) {
    push_invitation(invitation_to("conf-a", std::string("invite-token-a")));
    // The last argument limits the failing reply to one use, which is why the second join below
    // succeeds without the script being changed again.
    script_.replace(scripted_call::join, local_service::error_reply(500, 1, "Failure", "busy"), 1);
    EXPECT_FALSE(join("conf-a").resolved());
    EXPECT_TRUE(log_.contains("Invitation found for conference"));
    const auto joined = join("conf-a");
    ASSERT_TRUE(joined.resolved()) << message_of(joined.error);

    const auto joins = calls_of(scripted_call::join);
    ASSERT_EQ(joins.size(), 2U);
    for (const auto& each : joins) {
        // Checks both requests. The first shows that the token was adopted, the second that the
        // conference still has it after the failed join.
        EXPECT_EQ(conference_token_of(each.request), std::optional<std::string>("invite-token-a"));
    }
    // The join took the invitation: nothing is left to decline.
    EXPECT_EQ(decline("conf-a"), "");
    EXPECT_TRUE(calls_of(scripted_call::decline).empty());
}

// Stored invitations do not outlast their session. The decline still resolves, since an open
// session lets an unknown id be created, but no request is sent.
TEST_F(InvitationDecline, InvitationsAreGoneOnceTheSessionIsClosedAndOpenedAgain) {
    push_invitation(invitation_to("conf-a", std::string("invite-token-a")));
    close_session();
    open_session();
    EXPECT_EQ(decline("conf-a"), "");
    EXPECT_TRUE(calls_of(scripted_call::decline).empty());
}

TEST_F(InvitationDecline, BadInput) {
    // An empty id with nothing pending: made, registered under "" and not current, nothing sent.
    statuses_->clear();
    EXPECT_EQ(decline(""), "");
    EXPECT_EQ(statuses_->events(), (event_list{{status::creating, ""}, {status::created, ""}}));
    // An exact comparison, which works because no other conference has been made in this test so
    // far. This part must therefore stay ahead of the others.
    EXPECT_EQ(held_ids(), std::vector<std::string>{""});
    EXPECT_EQ(current_text(), "Conference does not exist!");

    // Invitations naming no conference are heard by the application, but never stored: their
    // decline sends nothing, and their token goes nowhere.
    for (const bool with_key : {true, false}) {
        local_service::invitation_options invitation =
            invitation_to("ignored", std::string("nameless-token"));
        secrets_.push_back(*invitation.conf_token);
        // Pushed directly, because push_invitation would count the event under "ignored", while
        // the application hears it under an empty id.
        script_.push("", local_service::invitation_naming_no_conference(with_key, invitation));
        // Both rounds are counted under the same empty id, so the round with the key waits for 1
        // and the following one for 2. Changing the order of the rounds means changing these
        // numbers.
        ASSERT_TRUE(invitations_->wait_for("", with_key ? 1 : 2));
        EXPECT_EQ(decline(""), "");
    }

    // A hostile id travels as one percent-encoded segment.
    const std::string hostile = "a/../b?x";
    push_invitation(invitation_to(hostile, std::string("hostile-token")));
    EXPECT_EQ(decline(hostile), "");
    const auto declines = calls_of(scripted_call::decline);
    // Covers the whole test up to here: the single request is the one for the hostile id, so none
    // of the earlier declines sent anything.
    ASSERT_EQ(declines.size(), 1U);
    EXPECT_EQ(declines.front().conference_id, hostile);
    // Both slashes and the question mark are encoded and the dots stay as they are. Left raw, the
    // slashes would split the id into path segments and the question mark would start a query.
    EXPECT_EQ(declines.front().request.target, "/v1/conferences/a%2F..%2Fb%3Fx/decline");
    // Looks through every recorded call and not just the declines, so the token would also be
    // noticed on another kind of request.
    for (const auto& each : script_.calls()) {
        EXPECT_NE(conference_token_of(each.request), std::optional<std::string>("nameless-token"));
    }

    // Without a session an unknown id is refused; nothing is announced.
    close_session();
    // Cleared after the session is closed, so that events from the closing are not taken for
    // events of the decline.
    statuses_->clear();
    EXPECT_EQ(decline("unknown-c"), "No session");
    EXPECT_TRUE(statuses_->events().empty());
}

}  // namespace
