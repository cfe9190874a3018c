#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/session.hpp"
#include "local_service/messages.hpp"
#include "session/session_fixture.hpp"
#include "support/conference_test_access.hpp"
#include "support/public_outcome.hpp"
#include "support/sdk_impl_test_access.hpp"
#include "support/test_names.hpp"
#include "zarvo/parla/conference_events.hpp"
#include "zarvo/parla/event_handler_connection.hpp"
#include "zarvo/parla/services/conference.hpp"
#include "zarvo/parla/services/session.hpp"

namespace parla_test {

/// How a public result ended; an empty outcome after `limit`.
template <class T>
outcome<T> settle(zarvo::parla::service_result<T>&& result,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto ended = follow_public(std::move(result));
    return await(ended, limit);
}

/// A "ConferenceData" reply; "ownerToken" is left out when not given.
inline boost::json::object conference_data(const std::string& id, const std::string& alias,
                                           bool is_new = true,
                                           const std::optional<std::string>& owner_token = {}) {
    boost::json::object data{{"conferenceId", id},
                             {"conferenceAlias", alias},
                             {"conferencePincode", "0000"},
                             {"isNew", is_new},
                             {"isProtected", false}};
    if (owner_token) {
        data["ownerToken"] = *owner_token;
    }
    return data;
}

/// What a test reads of a conference object, copied on the SDK thread.
struct conference_summary {
    const nuvik::conference* address = nullptr;
    std::string id;
    std::string alias;
    bool is_new = false;
    /// Its builder's "X-conf-access-token".
    std::optional<std::string> access_token;
};

inline conference_summary summary_of(const nuvik::conference& c) {
    return {&c, c.conference_id(), c.alias(), c.is_new(),
            nuvik::conference_test_access::request_builder(c).find_header("X-conf-access-token")};
}

/// The library object against the local service, driven through the public session service,
/// with the routes of a session's calls: the signalling session's identify and logout, and the
/// subscription, conference creation and demo calls, each answered from a slot a test fills.
/// Conferences a test creates go into the library's own map, so that the close, or the library's
/// shutdown, destroys them.
class PublicSessionFixture : public SessionFixture {
protected:
    using user_info = zarvo::parla::services::session::user_info;
    using conference_ptr = nuvik::async_destructible_ptr<nuvik::conference>;
    using access = zarvo::parla::sdk_impl_test_access;

    static constexpr const char* kSubscriptions = "/v1/subscriptions";
    static constexpr const char* kCreate = "/v1/conferences/create";
    static constexpr const char* kDemo = "/v1/conferences/demo";
    static constexpr const char* kSessionUpgrade = "/v2/session?Token=user-token-5f0c2e";

    PublicSessionFixture() {
        service_.add_route("POST", kSubscriptions, answer_from(subscription_answer_));
        service_.add_route("DELETE", kSubscriptions, answer_from(subscription_answer_));
        service_.add_route("POST", kCreate, answer_from(create_answer_));
        service_.add_route("GET", kDemo, answer_from(demo_answer_));
    }

    zarvo::parla::services::session& sessions() { return library_->session(); }
    zarvo::parla::services::conference& conferences() { return library_->conference(); }

    /// Writes every conference status that the application's handlers receive into `events_`,
    /// as "<status> <conference id>", until the library object goes.
    void record_statuses() {
        auto added = settle(conferences().add_event_handler(
            zarvo::parla::event_handler<zarvo::parla::conference_status_updated>(
                [events = events_](const zarvo::parla::conference_status_updated& event) {
                    events->add(std::string(conference_status_name(event.status)) + " " +
                                event.conference_id);
                })));
        ASSERT_TRUE(added.resolved()) << message_of(added.error);
        status_connections_.push_back(std::move(*added.value));
    }

    static user_info alice() { return user_info{"Alice", "", "", std::string("app-chosen-id")}; }

    /// Opens the session through the public service; its result.
    outcome<user_info> open(user_info user = alice()) {
        return settle(sessions().open(std::move(user)));
    }

    /// Opens the session and waits until the service holds its WebSocket and the session's
    /// telemetry has dealt with its configuration.
    void open_session(user_info user = alice()) {
        const std::size_t before = service_.websockets().size();
        const std::size_t cycles = telemetry_cycles();
        const outcome<user_info> opened = open(std::move(user));
        ASSERT_TRUE(opened.resolved()) << message_of(opened.error);
        ASSERT_TRUE(wait_for_websocket_beyond(before));
        wait_for_telemetry_cycle(cycles);
    }

    outcome<void> close() { return settle(sessions().close()); }

    /// The open session; on the SDK thread.
    nuvik::session& open_nuvik_session() { return *access::session(*impl_); }

    /// The address of the open session, null when none.
    nuvik::session* session_address() {
        return run_on(queue(), [this] { return access::session(*impl_).get(); });
    }

    /// Summaries of the conferences the open session lists, in creation order.
    std::vector<conference_summary> listed_conferences() {
        return run_on(queue(), [this] {
            std::vector<conference_summary> found;
            for (const nuvik::conference* c : open_nuvik_session().conference_set()) {
                found.push_back(summary_of(*c));
            }
            return found;
        });
    }

    /// The number of conferences in the library's map.
    std::size_t held_conferences() {
        return run_on(queue(), [this] { return access::conferences(*impl_).size(); });
    }

    /// Starts `create` (a creation of the open session, on the SDK thread); the conference it
    /// makes goes into the library's map under its id.
    template <class Create>
    std::future<outcome<conference_summary>> start_creation(Create create) {
        return start_on(queue(), [this, create = std::move(create)]() mutable {
            return create(open_nuvik_session()).then([this](conference_ptr&& made) {
                const conference_summary summary = summary_of(*made);
                access::conferences(*impl_).emplace(summary.id, std::move(made));
                return summary;
            });
        });
    }

    template <class Create>
    outcome<conference_summary> creation(Create create) {
        auto ended = start_creation(std::move(create));
        return await(ended);
    }

    /// A REST creation with `alias` (none when empty), answered with what the slot holds.
    outcome<conference_summary> create_with_alias(const std::optional<std::string>& alias) {
        return creation([alias](nuvik::session& s) {
            nuvik::CreateConferenceCommand command;
            command.alias = alias;
            return s.create_conference(command);
        });
    }

    /// A local creation for `id`, with `token` when given.
    outcome<conference_summary> create_local(const std::string& id,
                                             const std::optional<std::string>& token = {}) {
        return creation([id, token](nuvik::session& s) {
            std::optional<nuvik::secret<std::string>> access_token;
            if (token) {
                access_token.emplace(*token);
            }
            return s.create_conference(id, std::move(access_token));
        });
    }

    void answer_create(local_service::reply answer) { create_answer_->set(std::move(answer)); }
    void answer_demo(local_service::reply answer) { demo_answer_->set(std::move(answer)); }
    void answer_subscriptions(local_service::reply answer) {
        subscription_answer_->set(std::move(answer));
    }

    std::vector<std::unique_ptr<zarvo::parla::event_handler_connection>> status_connections_;
    const std::shared_ptr<reply_slot> subscription_answer_ =
        std::make_shared<reply_slot>(local_service::reply{});
    const std::shared_ptr<reply_slot> create_answer_ = std::make_shared<reply_slot>(
        local_service::json_reply(conference_data("conference-1", "alias-1")));
    const std::shared_ptr<reply_slot> demo_answer_ = std::make_shared<reply_slot>(
        local_service::json_reply(conference_data("demo-1", "demo-alias")));
};

}  // namespace parla_test
