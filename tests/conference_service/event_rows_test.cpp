// What the application receives of the service's messages, invitations, refused tokens and
// subscription notifications, in each situation of the current conference: none, joining,
// joined, leaving, and joined to another conference than the one the push names (an id of the
// same length, and a longer one that begins with the joined id). Every public type has a
// handler that throws ahead of the one that logs, which still runs.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "local_service/conference_pushes.hpp"
#include "local_service/messages.hpp"
#include "support/test_names.hpp"
#include "zarvo/parla/exception.hpp"
#include "zarvo/parla/session_events.hpp"

namespace {

using namespace parla_test;
using status = zarvo::parla::conference_status;
namespace engine = zarvo::parla::internal::testing;
namespace events = zarvo::parla::subscription_events;
using Calls = std::vector<std::string>;

/// What the logging handlers saw, in order; written on the SDK thread.
class event_log {
public:
    void add(std::string entry) {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    /// Waits until `entry` has been logged; false on timeout.
    bool wait_for(const std::string& entry, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }

    /// The entries so far; the log starts over.
    Calls take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        Calls taken;
        taken.swap(entries_);
        return taken;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Calls entries_;
};

/// The connection of a registration, once the handler is in its list.
std::unique_ptr<zarvo::parla::event_handler_connection> connected_handler(
    zarvo::parla::connection_result&& result) {
    auto added = settle_public(std::move(result));
    EXPECT_TRUE(added.resolved()) << message_of(added.error);
    return added.resolved() ? std::move(*added.value) : nullptr;
}

enum class situation { none, joining, joined, leaving, another_conference };

struct situation_case {
    const char* name;
    situation where;
    /// The conference the pushes name.
    const char* pushed_id;
    /// Whether a message for the pushes' conference reaches the application.
    bool message_delivered;
};

void PrintTo(const situation_case& each, std::ostream* out) {
    *out << each.name;
}

const situation_case situation_cases[] = {
    {"no current conference", situation::none, "room-x", false},
    {"joining", situation::joining, "room-x", false},
    {"joined", situation::joined, "room-x", true},
    {"leaving", situation::leaving, "room-x", false},
    {"another conference joined", situation::another_conference, "room-y", false},
    {"a longer id joined", situation::another_conference, "room-x2", false},
};

/// The conference the test joins.
const std::string joined_id = "room-x";
/// A notification that every situation delivers, pushed after a trigger: once the application
/// has it, the trigger's own deliveries have run too.
const std::string marker_id = "marker";

class PublicEventRows : public ConferenceServiceFixture,
                        public ::testing::WithParamInterface<situation_case> {
protected:
    void SetUp() override {
        ConferenceServiceFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        add_pair<zarvo::parla::conference_message_received>(conference(), "message");
        add_pair<zarvo::parla::conference_invitation_received>(conference(), "invitation");
        add_pair<zarvo::parla::invalid_token_exception>(*library_, "refused");
        zarvo::parla::services::session& session = library_->session();
        add_pair<events::participant_joined>(session, "joined");
        add_pair<events::participant_left>(session, "left");
        add_pair<events::active_participants>(session, "active");
        add_pair<events::conference_status>(session, "status");
        add_pair<events::conference_created>(session, "created");
        add_pair<events::conference_ended>(session, "ended");
    }

    void TearDown() override {
        if (init_hold_) {
            init_hold_->release();
        }
        if (leave_hold_) {
            leave_hold_->release();
        }
        ConferenceServiceFixture::TearDown();
    }

    /// Brings the current conference into `where`.
    void enter(situation where) {
        switch (where) {
            case situation::none:
                return;
            case situation::joining: {
                init_hold_.emplace(engine::hold_next(engine::engine_call::init));
                pending_join_.emplace(conference().join(record_of(joined_id), audio_only()));
                ASSERT_TRUE(init_hold_->wait_until_reached(10s));
                ASSERT_EQ(current_text(), std::to_string(static_cast<int>(status::joining)));
                return;
            }
            case situation::joined:
            case situation::another_conference:
                join_and_settle();
                return;
            case situation::leaving: {
                join_and_settle();
                leave_hold_.emplace(
                    service_.hold_replies("POST", "/v1/conferences/" + joined_id + "/leave"));
                pending_leave_.emplace(conference().leave());
                ASSERT_TRUE(leave_hold_->wait_until_reached(10s));
                ASSERT_EQ(current_text(), std::to_string(static_cast<int>(status::leaving)));
                return;
            }
        }
    }

    /// Pushes `message`, then the marker, and returns what the application received of the
    /// first, once the marker has arrived and the deliveries expected have run.
    Calls received_of(const boost::json::object& message, const Calls& expected) {
        const int throws_before = throws_;
        script_.push(joined_id, message);
        return after_trigger(expected, throws_before);
    }

    /// Waits for the marker and the `expected` entries; returns what was logged but the marker,
    /// and checks that every delivery met the throwing handler first.
    Calls after_trigger(const Calls& expected, int throws_before) {
        script_.push(marker_id, local_service::conference_ended_notification(marker_id, "m"));
        EXPECT_TRUE(log_of_events_.wait_for("ended " + marker_id));
        for (const std::string& entry : expected) {
            EXPECT_TRUE(log_of_events_.wait_for(entry)) << entry;
        }
        run_on(impl().queue(), [] {});  // lets a delivery behind the marker show itself
        Calls seen = log_of_events_.take();
        seen.erase(std::remove(seen.begin(), seen.end(), "ended " + marker_id), seen.end());
        EXPECT_EQ(throws_ - throws_before, static_cast<int>(seen.size()) + 1);
        return seen;
    }

    /// The 401 with code 89 to a subscription: the refusal the application is told of.
    Calls received_of_a_refused_token() {
        const int throws_before = throws_;
        script_.replace(local_service::scripted_call::subscribe,
                        local_service::invalid_token_reply("token refused"), 1);
        const auto subscribed = settle_public(library_->session().subscribe(
            {{"weekly", zarvo::parla::notification_subscription_type::conference_created}}));
        EXPECT_FALSE(subscribed.resolved());
        return after_trigger({"refused 89"}, throws_before);
    }

    event_log log_of_events_;
    std::atomic<int> throws_{0};

private:
    /// Joins the conference, then waits until the pushes that follow the join (the last: the
    /// invitation to a second conference) have reached the application, and starts the log over.
    void join_and_settle() {
        const auto joined = join(joined_id);
        ASSERT_TRUE(joined.resolved()) << message_of(joined.error);
        ASSERT_TRUE(log_of_events_.wait_for("invitation invited-conference"));
        log_of_events_.take();
    }

    template <class E, class Service>
    void add_pair(Service& service, const std::string& name) {
        connections_.push_back(connected_handler(
            service.add_event_handler(zarvo::parla::event_handler<E>([this](const E&) {
                ++throws_;
                throw std::runtime_error("application fault");
            }))));
        connections_.push_back(connected_handler(
            service.add_event_handler(zarvo::parla::event_handler<E>([this, name](const E& event) {
                log_of_events_.add(name + " " + text_of(event));
            }))));
    }

    static std::string text_of(const zarvo::parla::conference_message_received& e) {
        return e.conference_id + " " + e.user_id + " " + e.message;
    }
    static std::string text_of(const zarvo::parla::conference_invitation_received& e) {
        return e.conference_id;
    }
    static std::string text_of(const zarvo::parla::invalid_token_exception& e) {
        return std::to_string(e.error_code());
    }
    template <class E>
    static std::string text_of(const E& e) {
        return e.conference.id.value_or("-");
    }

    std::optional<engine::call_hold> init_hold_;
    std::optional<local_service::reply_hold> leave_hold_;
    std::optional<zarvo::parla::service_result<zarvo::parla::conference_info>> pending_join_;
    std::optional<zarvo::parla::service_result<void>> pending_leave_;
};

TEST_P(PublicEventRows, EachRowDeliversInItsSituation) {
    const situation_case& each = GetParam();
    enter(each.where);
    ASSERT_FALSE(HasFatalFailure());
    const std::string id = each.pushed_id;
    const local_service::service_participant sender{"sender", "ON_AIR", "USER", "Sender"};
    const local_service::notified_participant someone{"someone", std::string("ext"),
                                                      std::string("Someone")};

    // The message needs the joined current conference of its id.
    const Calls message =
        each.message_delivered ? Calls{"message " + id + " sender hello"} : Calls{};
    EXPECT_EQ(received_of(local_service::conference_message_received(id, sender, "hello"), message),
              message);

    // The invitation comes in a later task, whatever the current conference.
    local_service::invitation_options invitation;
    invitation.conference_id = "room-z";
    EXPECT_EQ(received_of(local_service::invitation_received(invitation), {"invitation room-z"}),
              Calls{"invitation room-z"});

    // The six subscription notifications test nothing.
    struct notification_row {
        boost::json::object push;
        std::string entry;
    };
    const notification_row notifications[] = {
        {local_service::participant_joined_notification(id, "weekly", someone), "joined " + id},
        {local_service::participant_left_notification(id, "weekly", someone), "left " + id},
        {local_service::active_participants_event(id, "weekly", {someone}), "active " + id},
        {local_service::conference_status_notification(id, "weekly", {someone}), "status " + id},
        {local_service::conference_created_notification(id, "weekly"), "created " + id},
        {local_service::conference_ended_notification(id, "weekly"), "ended " + id},
    };
    for (const notification_row& row : notifications) {
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(received_of(row.push, {row.entry}), Calls{row.entry});
    }

    // Last, as the pair of tokens is blocked from then on.
    EXPECT_EQ(received_of_a_refused_token(), Calls{"refused 89"});
}

std::string case_name(const ::testing::TestParamInfo<situation_case>& info) {
    return parla_test::camel_case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Situations, PublicEventRows, ::testing::ValuesIn(situation_cases),
                         case_name);

using DeferredInvitation = parla_test::ConferenceServiceFixture;

// The application hears of an invitation only once the session's invitation store has kept it,
// so that a join or a decline from its handler finds the invitation's token.
TEST_F(DeferredInvitation, TheSessionHoldsTheInvitationWhenTheApplicationHearsOfIt) {
    auto held = std::make_shared<std::promise<bool>>();
    zarvo::parla::sdk_impl& library = impl();
    connections_.push_back(connected_handler(conference().add_event_handler(
        zarvo::parla::event_handler<zarvo::parla::conference_invitation_received>(
            [held, &library](const zarvo::parla::conference_invitation_received& event) {
                // On the SDK thread: take the invitation out, look, and put it back.
                nuvik::invitation_manager& store = access::session(library)->invitations();
                std::optional<nuvik::InvitationReceivedEvent> kept =
                    store.get_invitation(event.conference_id);
                const bool with_token = kept && kept->confToken &&
                                        kept->confToken->get_secret_value() == "room-z-token";
                if (kept) {
                    store.on_event(*kept);
                }
                held->set_value(with_token);
            }))));
    local_service::invitation_options invitation;
    invitation.conference_id = "room-z";
    invitation.conf_token = std::string("room-z-token");
    secrets_.push_back("room-z-token");
    script_.push("room-z", local_service::invitation_received(invitation));
    auto seen = held->get_future();
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(seen.get());
}

}  // namespace
