// The session's pending invitations, fed as the library feeds them: pushed texts read onto the
// internal notifier.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/nuvik/components/invitation_manager.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"
#include "json/log_capture.hpp"
#include "local_service/conference_pushes.hpp"
#include "local_service/messages.hpp"
#include "rest/rest_test_support.hpp"

namespace {

using local_service::invitation_options;

// Each test gets its own notifier with a manager built on it. The helpers turn an invitation into
// JSON text, run it through the websocket reader and fail unless it is delivered, so the manager
// is reached only through the notifier and what it holds is seen only through get_invitation.
class InvitationManager : public ::testing::Test {
protected:
    void SetUp() override { manager_ = std::make_unique<nuvik::invitation_manager>(notifier()); }

    nuvik::internal_notifier& notifier() { return under_test_.notifier(); }

    void push(const boost::json::object& message) {
        // A failed ASSERT returns from this helper alone: the failure is recorded, but the calling
        // test goes on.
        ASSERT_EQ(nuvik::handle_websocket_message(local_service::json_text(message), notifier()),
                  nuvik::websocket_message_outcome::delivered);
    }

    void invite(const std::string& conference, const std::optional<std::string>& token,
                const std::string& alias = "alias") {
        invitation_options options;
        options.conference_id = conference;
        options.conference_alias = alias;
        options.conf_token = token;
        push(local_service::invitation_received(options));
    }

    // Gives nullopt both when there is no invitation and when there is one without a token. A
    // caller that must tell the two apart has to check the optional first.
    static std::optional<std::string> token_of(
        const std::optional<nuvik::InvitationReceivedEvent>& taken) {
        if (!taken || !taken->confToken.has_value()) {
            return std::nullopt;
        }
        return taken->confToken->get_secret_value();
    }

    // Declared before manager_ because members are destroyed in reverse order: the manager goes
    // while the notifier it was built on still exists.
    parla_test::notifier_under_test under_test_;
    std::unique_ptr<nuvik::invitation_manager> manager_;
};

TEST_F(InvitationManager, KeepsTheNewestInvitationOfEachConferenceUntilTakenOnce) {
    const struct {
        const char* name;
        std::vector<std::optional<std::string>> tokens;  // pushed in turn for "c1"
        std::optional<std::string> taken_token;
    } cases[] = {
        {"one with a token", {std::string("cat-1")}, std::string("cat-1")},
        {"one without a token", {std::nullopt}, std::nullopt},
        {"a newer one without a token removes the older token",
         {std::string("cat-1"), std::nullopt},
         std::nullopt},
        {"a newer token wins", {std::string("cat-1"), std::string("cat-2")}, std::string("cat-2")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The new manager is built before the old one is destroyed, so both exist for a moment,
        // but nothing is pushed in between.
        manager_ = std::make_unique<nuvik::invitation_manager>(notifier());
        // The alias shows which push survived even when no token can. In the third row "cat-1"
        // comes with "first", then no token with "newer"; the result must be no token and "newer",
        // not a mix of the two.
        std::string alias = "first";
        for (const auto& token : each.tokens) {
            invite("c1", token, alias);
            alias = "newer";
        }
        // Pushed while "c1" is still held and read after "c1" is taken, so neither storing nor
        // taking one conference may disturb the other.
        invite("c2", std::string("other-token"));

        const auto taken = manager_->get_invitation("c1");
        // Without this check the rows that expect no token would also pass if the invitation were
        // missing.
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(token_of(taken), each.taken_token);
        EXPECT_EQ(static_cast<const std::string&>(taken->confAlias),
                  each.tokens.size() > 1 ? "newer" : "first")
            << "replaced whole";
        EXPECT_FALSE(manager_->get_invitation("c1").has_value()) << "taken at most once";
        EXPECT_EQ(token_of(manager_->get_invitation("c2")), "other-token")
            << "the other conference's invitation is held apart";
    }
    EXPECT_FALSE(manager_->get_invitation("never-invited").has_value());
}

TEST_F(InvitationManager, LogsEachInvitationAndKeepsNoneThatNamesNoConference) {
    parla_test::log_capture capture;
    // The lines counted below are logged at info, so the level has to admit them before the first
    // push.
    nuvik::logger::set_log_level(zarvo::parla::log_level::info);
    invite("c1", std::nullopt, "weekly");
    push(local_service::invitation_naming_no_conference(true));
    push(local_service::invitation_naming_no_conference(false));

    std::vector<std::string> invitation_lines;
    for (const std::string& line : capture.lines()) {
        if (line.find("InvitationReceivedEvent for conference:") != std::string::npos) {
            invitation_lines.push_back(line);
        }
    }
    // Raising the level brings the logger's own pattern back, so the text is matched at the end.
    const auto ends_with = [](const std::string& line, const std::string& tail) {
        // The size test comes first because the subtraction is unsigned: for a line shorter than
        // the tail it would wrap round and compare would throw.
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Stops the test here on a wrong count, since entries 0 to 2 are indexed below.
    ASSERT_EQ(invitation_lines.size(), 3U);
    EXPECT_TRUE(ends_with(invitation_lines[0], "conference:weekly c1")) << invitation_lines[0];
    for (const std::string& line : invitation_lines) {
        EXPECT_NE(line.find("info"), std::string::npos) << line;
    }
    // The text ends in the space that separates alias and id, with nothing after it: the push is
    // logged although it names no conference.
    EXPECT_TRUE(ends_with(invitation_lines[1], "conference:conference-alias "))
        << invitation_lines[1];
    EXPECT_TRUE(ends_with(invitation_lines[2], "conference:conference-alias "))
        << invitation_lines[2];
    EXPECT_FALSE(manager_->get_invitation("").has_value()) << "an empty id is never kept";
    EXPECT_TRUE(manager_->get_invitation("c1").has_value());
}

TEST_F(InvitationManager, StopsListeningWhenDestroyed) {
    invite("c1", std::string("cat-1"));
    // From here no manager exists, yet push still expects the next message to count as delivered.
    manager_.reset();
    // A manager made later hears only what comes after it; the old handler is gone, so firing
    // reaches nothing freed (AddressSanitizer would say so).
    invite("c2", std::nullopt);
    manager_ = std::make_unique<nuvik::invitation_manager>(notifier());
    EXPECT_FALSE(manager_->get_invitation("c1").has_value());
    EXPECT_FALSE(manager_->get_invitation("c2").has_value());
    // Shows that the new manager does listen, so the two empty answers above do not come from one
    // that hears nothing.
    invite("c3", std::nullopt);
    EXPECT_TRUE(manager_->get_invitation("c3").has_value());
}

}  // namespace
