// What the application sees of each conference operation: the status events in order, the
// current conference afterwards and what the library's conference map holds.
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conference_service/conference_service_fixture.hpp"
#include "support/test_names.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace parla_test;
using status = zarvo::parla::conference_status;
namespace engine = zarvo::parla::internal::testing;
using engine::engine_call;

class ConferenceStatusSequence;

struct sequence_case {
    const char* name;
    /// Runs before the events are recorded.
    std::function<void(ConferenceStatusSequence&)> prepare;
    /// The operation; it checks its own results.
    std::function<void(ConferenceStatusSequence&)> act;
    std::vector<std::pair<status, std::string>> events;
    /// The status of the current conference afterwards; none for no current conference.
    std::optional<status> current;
    std::vector<std::string> held;
};

void PrintTo(const sequence_case& each, std::ostream* out) {
    *out << each.name;
}

class ConferenceStatusSequence : public ConferenceServiceFixture,
                                 public ::testing::WithParamInterface<sequence_case> {
public:
    using ConferenceServiceFixture::audio_only;
    using ConferenceServiceFixture::calls_of;
    using ConferenceServiceFixture::conference;
    using ConferenceServiceFixture::create;
    using ConferenceServiceFixture::current_text;
    using ConferenceServiceFixture::join;
    using ConferenceServiceFixture::leave;
    using ConferenceServiceFixture::record_of;
    using ConferenceServiceFixture::script_;
    using ConferenceServiceFixture::statuses_;
};

void expect_resolved(const outcome<zarvo::parla::conference_info>& done, status expected) {
    ASSERT_TRUE(done.resolved()) << message_of(done.error);
    EXPECT_EQ(done.value->status, expected);
}

void joined_room(ConferenceStatusSequence& t) {
    expect_resolved(t.join("room-x"), status::joined);
}

const std::vector<sequence_case>& sequence_cases() {
    static const std::vector<sequence_case> cases = {
        {"create",
         nullptr,
         [](ConferenceStatusSequence& t) {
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
             t.script_.replace(local_service::scripted_call::join,
                               local_service::reply{403, {}, "", {}, {}}, 1);
             EXPECT_FALSE(t.join("room-x").resolved());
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
             engine::call_hold init = engine::hold_next(engine_call::init);
             auto joining = t.conference().join(t.record_of("room-x"), t.audio_only());
             ASSERT_TRUE(init.wait_until_reached(5s));
             auto leaving = t.conference().leave();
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
    };
    return cases;
}

TEST_P(ConferenceStatusSequence, AnnouncesItsStatusesInOrder) {
    const sequence_case& each = GetParam();
    if (each.prepare) {
        each.prepare(*this);
    }
    statuses_->clear();
    each.act(*this);
    EXPECT_EQ(statuses_->events(), each.events);
    if (each.current) {
        EXPECT_EQ(current_text(), std::to_string(static_cast<int>(*each.current)));
    } else {
        EXPECT_EQ(current_text(), "Conference does not exist!");
    }
    EXPECT_EQ(held_ids(), each.held);
}

std::string case_name(const ::testing::TestParamInfo<sequence_case>& info) {
    return parla_test::camel_case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Operations, ConferenceStatusSequence,
                         ::testing::ValuesIn(sequence_cases()), case_name);

}  // namespace
