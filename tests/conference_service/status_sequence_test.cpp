// What the application sees of each conference operation: the status events in order, the
// current conference afterwards and what the library's conference map holds.
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "support/conference_test_access.hpp"
#include "support/test_names.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;
using status = zarvo::parla::conference_status;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;

// Declared ahead because the two types need each other: sequence_case names the fixture in its
// callback signatures, and the fixture takes sequence_case as its parameter type.
class ConferenceStatusSequence;

// One operation and the full picture expected after it. The test body runs prepare, clears the
// recorded events, runs act and then compares the last three fields, so these describe the end of
// act and not any state in between.
struct sequence_case {
    const char* name;
    /// Runs before the events are recorded.
    std::function<void(ConferenceStatusSequence&)> prepare;
    /// The operation; it checks its own results.
    std::function<void(ConferenceStatusSequence&)> act;
    // Compared as a whole, so a missing, extra or reordered event fails the row. The string is the
    // conference id that the event carries; it is empty for creating, which comes before an id is
    // known.
    std::vector<std::pair<status, std::string>> events;
    /// The status of the current conference afterwards; none for no current conference.
    std::optional<status> current;
    // Ids left in the library's map. Being held and being current are separate: after "create" the
    // map holds conference-1 while there is no current conference.
    std::vector<std::string> held;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// sequence_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const sequence_case& each, std::ostream* out) {
    *out << each.name;
}

// The using-declarations make these members public here, because the callbacks in the table are
// free lambdas and not members of the fixture. A member that a new row needs has to be added to
// the list; held_ids() is absent since only the test body, a derived class, calls it.
class ConferenceStatusSequence : public ConferenceServiceFixture,
                                 public ::testing::WithParamInterface<sequence_case> {
public:
    using ConferenceServiceFixture::add_status_handler;
    using ConferenceServiceFixture::audio_only;
    using ConferenceServiceFixture::calls_of;
    using ConferenceServiceFixture::conference;
    using ConferenceServiceFixture::connections_;
    using ConferenceServiceFixture::create;
    using ConferenceServiceFixture::current_text;
    using ConferenceServiceFixture::impl;
    using ConferenceServiceFixture::join;
    using ConferenceServiceFixture::leave;
    using ConferenceServiceFixture::record_of;
    using ConferenceServiceFixture::script_;
    using ConferenceServiceFixture::service_;
    using ConferenceServiceFixture::statuses_;
};

// The assertion returns before the value of a failed outcome is read. It leaves this helper only;
// the calling callback carries on.
void expect_resolved(const outcome<zarvo::parla::conference_info>& done, status expected) {
    ASSERT_TRUE(done.resolved()) << message_of(done.error);
    EXPECT_EQ(done.value->status, expected);
}

// Has the signature of a callback, so it serves directly as the prepare step of a row and also as
// a step within an act.
void joined_room(ConferenceStatusSequence& t) {
    expect_resolved(t.join("room-x"), status::joined);
}

/// Puts the conference object under `id` into `state` (white-box, on the SDK thread).
void set_object_state(zarvo::parla::sdk_impl& impl, const std::string& id,
                      nuvik::conference::State state) {
    nuvik::conference_test_access::set_state(
        *zarvo::parla::sdk_impl_test_access::conferences(impl).at(id), state);
}

/// A leave that failed with `message` after its request had gone out.
void expect_leave_failed(ConferenceStatusSequence& t, const outcome<void>& left,
                         const std::string& message) {
    // Has to come first: std::rethrow_exception needs a non-null exception pointer.
    ASSERT_FALSE(left.resolved());
    EXPECT_THROW(std::rethrow_exception(left.error), zarvo::parla::conference_exception);
    EXPECT_EQ(message_of(left.error), message);
    // One request sent shows that the leave failed while handling the reply and was not turned
    // down at the start.
    EXPECT_EQ(t.calls_of(local_service::scripted_call::leave).size(), 1U);
}

const std::vector<sequence_case>& sequence_cases() {
    // Built on the first call, so its order against other static objects does not matter.
    static const std::vector<sequence_case> cases = {
        {"create",
         nullptr,
         [](ConferenceStatusSequence& t) {
             // Creating makes nothing current, which is why this row expects a held id but no
             // current conference.
             const auto made = t.create("weekly");
             expect_resolved(made, status::created);
             EXPECT_EQ(made.value->id, "conference-1");
             EXPECT_EQ(made.value->alias, std::optional<std::string>("weekly"));
         },
         {{status::creating, ""}, {status::created, "conference-1"}},
         std::nullopt,
         {"conference-1"}},
        {"join of a created conference",
         [](ConferenceStatusSequence& t) { expect_resolved(t.create("weekly"), status::created); },
         [](ConferenceStatusSequence& t) {
             // The object's alias replaces the application's.
             auto record = t.record_of("conference-1");
             record.alias = "another";
             // The id is already held from prepare, so the join skips creating and created and
             // announces just joining and joined.
             const auto joined = t.join(record);
             expect_resolved(joined, status::joined);
             EXPECT_EQ(joined.value->alias, std::optional<std::string>("weekly"));
             EXPECT_EQ(joined.value->spatial_audio_style,
                       std::optional(zarvo::parla::spatial_audio_style::disabled));
         },
         {{status::joining, "conference-1"}, {status::joined, "conference-1"}},
         status::joined,
         {"conference-1"}},
        {"join of an unknown id",
         nullptr,
         [](ConferenceStatusSequence& t) {
             // Nothing is held under this id, so the join first makes the object: creating with an
             // empty id, then created with room-x, before the two joining events.
             const auto joined = t.join("room-x");
             expect_resolved(joined, status::joined);
             // No alias from the application or the object: the join reply's.
             EXPECT_EQ(joined.value->alias, std::optional<std::string>("room-x"));
         },
         {{status::creating, ""},
          {status::created, "room-x"},
          {status::joining, "room-x"},
          {status::joined, "room-x"}},
         status::joined,
         {"room-x"}},
        {"a failed join, then a rejoin",
         nullptr,
         [](ConferenceStatusSequence& t) {
             // The refusal must serve one join only, since the rejoin below has to succeed.
             t.script_.replace(local_service::scripted_call::join,
                               local_service::reply{403, {}, "", {}, {}}, 1);
             EXPECT_FALSE(t.join("room-x").resolved());
             // Checked in the middle because the row's own field covers only the end. The failed
             // join leaves no current conference but keeps the object, so the rejoin starts at
             // joining without a second creating.
             EXPECT_EQ(t.current_text(), "Conference does not exist!");
             joined_room(t);
         },
         {{status::creating, ""},
          {status::created, "room-x"},
          {status::joining, "room-x"},
          {status::error, "room-x"},
          {status::joining, "room-x"},
          {status::joined, "room-x"}},
         status::joined,
         {"room-x"}},
        {"demo",
         nullptr,
         [](ConferenceStatusSequence& t) {
             expect_resolved(settle_public(t.conference().demo(false)), status::joined);
         },
         {{status::creating, ""},
          {status::created, "demo-conference"},
          {status::joining, "demo-conference"},
          {status::joined, "demo-conference"}},
         status::joined,
         {"demo-conference"}},
        {"listen",
         nullptr,
         [](ConferenceStatusSequence& t) {
             // Listening takes the same four steps as joining an unknown id and also ends in
             // joined; it has no status of its own.
             expect_resolved(settle_public(t.conference().listen(t.record_of("room-l"), {})),
                             status::joined);
         },
         {{status::creating, ""},
          {status::created, "room-l"},
          {status::joining, "room-l"},
          {status::joined, "room-l"}},
         status::joined,
         {"room-l"}},
        {"leave",
         joined_room,
         [](ConferenceStatusSequence& t) {
             const auto left = t.leave();
             EXPECT_TRUE(left.resolved()) << message_of(left.error);
             const auto leaves = t.calls_of(local_service::scripted_call::leave);
             // Stops here unless there is exactly one request, so that the index below is valid.
             ASSERT_EQ(leaves.size(), 1U);
             EXPECT_NE(leaves[0].request.body.find("\"hangUp\""), std::string::npos)
                 << leaves[0].request.body;
         },
         {{status::leaving, "room-x"}, {status::left, "room-x"}, {status::destroyed, "room-x"}},
         std::nullopt,
         {}},
        {"two leaves in a row",
         joined_room,
         [](ConferenceStatusSequence& t) {
             // Both leaves are issued before either is awaited. They share one request and one set
             // of events, yet each promise resolves.
             auto first = t.conference().leave();
             auto second = t.conference().leave();
             const auto first_done = settle_public(std::move(first));
             const auto second_done = settle_public(std::move(second));
             EXPECT_TRUE(first_done.resolved()) << message_of(first_done.error);
             EXPECT_TRUE(second_done.resolved()) << message_of(second_done.error);
             EXPECT_EQ(t.calls_of(local_service::scripted_call::leave).size(), 1U);
         },
         {{status::leaving, "room-x"}, {status::left, "room-x"}, {status::destroyed, "room-x"}},
         std::nullopt,
         {}},
        {"a leave while joining",
         nullptr,
         [](ConferenceStatusSequence& t) {
             // Set up before the join starts, or the join could pass this engine call before the
             // hold exists.
             engine::call_hold init = engine::hold_next(engine_call::init);
             auto joining = t.conference().join(t.record_of("room-x"), t.audio_only());
             ASSERT_TRUE(init.wait_until_reached(5s));
             auto leaving = t.conference().leave();
             // The leave must have been announced before the engine call goes on. Released
             // earlier, the join might complete first, and both its outcome and the order of
             // events would depend on timing.
             ASSERT_TRUE(t.statuses_->wait_for(status::leaving));
             init.release();
             const auto joined = settle_public(std::move(joining));
             ASSERT_FALSE(joined.resolved());
             EXPECT_THROW(std::rethrow_exception(joined.error),
                          zarvo::parla::async_operation_canceled);
             EXPECT_NE(message_of(joined.error).find("Leaving conference on request"),
                       std::string::npos);
             const auto left = settle_public(std::move(leaving));
             EXPECT_TRUE(left.resolved()) << message_of(left.error);
         },
         {{status::creating, ""},
          {status::created, "room-x"},
          {status::joining, "room-x"},
          {status::leaving, "room-x"},
          {status::left, "room-x"},
          {status::destroyed, "room-x"}},
         std::nullopt,
         {}},
        // White-box: the current conference ends while the leave request is held, as an
        // earlier leave chain would have ended it.
        {"a leave whose current conference went meanwhile",
         joined_room,
         [](ConferenceStatusSequence& t) {
             // Holding the reply opens a gap between the sent request and the rest of the leave,
             // in which the current conference can be taken away.
             local_service::reply_hold held =
                 t.service_.hold_replies("POST", "/v1/conferences/room-x/leave");
             auto leaving = t.conference().leave();
             ASSERT_TRUE(held.wait_until_reached(5s));
             // Done only once the request has arrived, so leaving is already recorded. The rest of
             // the leave then finds no current conference: its error event has an empty id, and
             // room-x stays in the map.
             zarvo::parla::sdk_impl_test_access::clear_current_conference(t.impl());
             held.release();
             expect_leave_failed(t, settle_public(std::move(leaving)), "No active conference");
         },
         {{status::leaving, "room-x"}, {status::error, ""}},
         std::nullopt,
         {"room-x"}},
        // White-box: a handler of "left" takes the object out of idle, so the first sink setter
        // refuses; it is put back afterwards.
        {"a leave whose object refuses to let its sinks go",
         [](ConferenceStatusSequence& t) {
             joined_room(t);
             zarvo::parla::sdk_impl& impl = t.impl();
             // Registered after the join and stored on the fixture, because prepare returns before
             // the leave that triggers the handler.
             t.connections_.push_back(
                 t.add_status_handler([&impl](const zarvo::parla::conference_status_updated& e) {
                     if (e.status == status::left) {
                         set_object_state(impl, "room-x", nuvik::conference::joined);
                     }
                 }));
         },
         [](ConferenceStatusSequence& t) {
             // The 3 is the joined state set by the handler and the 0 is idle. The leave stops
             // after left, so error takes the place of destroyed and the object remains held.
             expect_leave_failed(t, t.leave(), "Invalid conference state: 3, required: 0");
             // Changing the object's state belongs on the SDK thread, so the test hands the work
             // to its queue and does not do it here.
             run_on(t.impl().queue(),
                    [&t] { set_object_state(t.impl(), "room-x", nuvik::conference::idle); });
         },
         {{status::leaving, "room-x"}, {status::left, "room-x"}, {status::error, ""}},
         std::nullopt,
         {"room-x"}},
    };
    return cases;
}

TEST_P(ConferenceStatusSequence, AnnouncesItsStatusesInOrder) {
    const sequence_case& each = GetParam();
    // Rows without preparation hold an empty function, and calling one throws
    // std::bad_function_call.
    if (each.prepare) {
        each.prepare(*this);
    }
    // Drops the events of prepare. In "leave", for example, the four events of the join go and the
    // record starts at leaving.
    statuses_->clear();
    each.act(*this);
    EXPECT_EQ(statuses_->events(), each.events);
    if (each.current) {
        // The text is the numeric status when there is a current conference and the error message
        // otherwise, so both outcomes compare as strings.
        EXPECT_EQ(current_text(), std::to_string(static_cast<int>(*each.current)));
    } else {
        EXPECT_EQ(current_text(), "Conference does not exist!");
    }
    EXPECT_EQ(held_ids(), each.held);
}

// GoogleTest wants unique test names without spaces or punctuation, while rows have names such as
// "a failed join, then a rejoin". Row names must therefore still differ after the conversion.
std::string case_name(const ::testing::TestParamInfo<sequence_case>& info) {
    return parla_test::camel_case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Operations, ConferenceStatusSequence,
                         ::testing::ValuesIn(sequence_cases()), case_name);

}  // namespace
