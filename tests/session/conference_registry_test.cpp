// The session's conference registry on a session opened through the public service: the three
// creations, their refusals, the replies they read, and the destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "internal/async/async_result_accumulator.hpp"
#include "session/public_session_fixture.hpp"
#include "support/allocation_counter.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using namespace std::chrono_literals;
using local_service::json_reply;
using parla_test::await;
using parla_test::conference_data;
using parla_test::conference_summary;
using parla_test::holds;
using parla_test::message_of;
using parla_test::outcome;
using parla_test::run_on;

// Conferences live in two places: the library's map, reached through access::conferences, owns the
// objects, and the session's conference_set lists plain pointers to them. The tests check both,
// because an object missing from one and present in the other is either leaked or freed while
// still listed. Code that touches either place directly runs as a task on the queue.
class ConferenceRegistry : public parla_test::PublicSessionFixture {
protected:
    void SetUp() override { open_session(); }

    /// The conference access token of the listed conference `id`; empty when it has none.
    std::optional<std::string> token_of(const std::string& id) {
        for (const conference_summary& each : listed_conferences()) {
            if (each.id == id) {
                return each.access_token;
            }
        }
        // A missing id is a test failure of its own, so that a conference that is gone cannot pass
        // for one that has no token.
        ADD_FAILURE() << id << " is not listed";
        return std::nullopt;
    }

    /// Destroys every conference in the library's map through the session, and waits for it.
    void destroy_held_conferences() {
        // The handles are moved out on the queue and their destructions collected into one result,
        // so that a single wait covers them together.
        auto ended = parla_test::start_on(queue(), [this] {
            nuvik::async_result_accumulator gone;
            for (auto& entry : access::conferences(*impl_)) {
                gone.add(open_nuvik_session().destroy_conference(std::move(entry.second)));
            }
            // The entries now hold moved-from handles. They go after the loop, since clearing the
            // map inside it would invalidate the iteration.
            access::conferences(*impl_).clear();
            return std::move(gone).forward();
        });
        // ASSERT returns from this helper alone; the calling test goes on after a failure here.
        ASSERT_TRUE(await(ended).resolved());
    }

    // The count runs over the whole test, not over one case, so tests with a table of cases
    // compare it with a count taken earlier in the same case.
    std::size_t creations_sent() const { return requests_to(kCreate).size(); }
    std::size_t demos_sent() const { return requests_to(kDemo).size(); }
};

/// How many handlers `notifier` holds, of every owner and event type.
template <class... Events>
std::size_t all_handlers_of(nuvik::notifier_base<Events...>& notifier) {
    // The fold adds the handler counts of the listed event types, so an owner subscribed to two
    // events counts twice. The pack must not be empty: a fold over + has no value for zero
    // operands.
    return (notifier.template get<Events>().handlers().size() + ...);
}

// The ASSERT leaves the function when the creation succeeded, before the error is looked at. Type
// and text are both checked, since other failures could share the type.
void expect_already_exists(const outcome<conference_summary>& refused) {
    ASSERT_FALSE(refused.resolved());
    EXPECT_TRUE(holds<zarvo::parla::conference_exception>(refused.error));
    EXPECT_EQ(message_of(refused.error), "Conference already exists");
}

// Each creation takes its values from a different source: the reply to a POST, the reply to the
// demo request, or the arguments alone. The three results are then compared with the session's
// list.
TEST_F(ConferenceRegistry, CreationsBuildTheirObjectFromTheReply) {
    answer_create(json_reply(conference_data("created-1", "team", true, std::string("owner-1"))));
    const outcome<conference_summary> created = create_with_alias(std::string("team"));
    ASSERT_TRUE(created.resolved()) << message_of(created.error);
    EXPECT_EQ(created.value->id, "created-1");
    EXPECT_EQ(created.value->alias, "team");
    EXPECT_TRUE(created.value->is_new);
    EXPECT_EQ(created.value->access_token, std::optional<std::string>("owner-1"));

    answer_demo(json_reply(conference_data("demo-1", "demo-alias", false)));
    const outcome<conference_summary> demo =
        creation([](nuvik::session& s) { return s.create_demo_conference(); });
    ASSERT_TRUE(demo.resolved()) << message_of(demo.error);
    EXPECT_EQ(demo.value->id, "demo-1");
    EXPECT_EQ(demo.value->alias, "demo-alias");
    EXPECT_FALSE(demo.value->is_new);
    EXPECT_EQ(demo.value->access_token, std::nullopt);

    // A local creation has no reply to read. Id and token come from the arguments, while the alias
    // stays empty and is_new stays false.
    const outcome<conference_summary> local = create_local("local-1", std::string("cat-1"));
    ASSERT_TRUE(local.resolved()) << message_of(local.error);
    EXPECT_EQ(local.value->alias, "");
    EXPECT_FALSE(local.value->is_new);
    EXPECT_EQ(local.value->access_token, std::optional<std::string>("cat-1"));

    // Listed in creation order, each builder a child of the session's.
    const std::vector<conference_summary> listed = listed_conferences();
    // An ASSERT, because the indexes below need three entries.
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].id, "created-1");
    EXPECT_EQ(listed[1].id, "demo-1");
    EXPECT_EQ(listed[2].id, "local-1");
    // Parents are compared by address, so an equal copy of the session's builder would not do. The
    // first mismatch ends the search with false.
    EXPECT_TRUE(run_on(queue(), [this] {
        for (const nuvik::conference* c : open_nuvik_session().conference_set()) {
            if (nuvik::conference_test_access::request_builder(*c).parent() !=
                &open_nuvik_session().request_builder()) {
                return false;
            }
        }
        return true;
    }));
    // One request for three creations: the demo has its own route and the local creation sends
    // nothing. The body is searched as text, so the alias has to appear in compact form, without
    // spaces.
    const auto creations = requests_to(kCreate);
    ASSERT_EQ(creations.size(), 1U);
    EXPECT_NE(creations[0].body.find(R"("alias":"team")"), std::string::npos) << creations[0].body;
}

TEST_F(ConferenceRegistry, ACreationForAConferenceAlreadyThereIsRefused) {
    // The kinds differ in when the clash can be noticed. An alias, or the id of a local creation,
    // is known beforehand and refused without a request. An id chosen by the service is known only
    // from the reply, so there the request has already gone out; `sent` records this.
    enum class attempt { pending_alias, held_alias, rest_reply_id, demo_reply_id, local_id };
    const struct {
        const char* name;
        attempt kind;
        bool sent;
    } cases[] = {
        {"alias being created", attempt::pending_alias, false},
        {"alias held", attempt::held_alias, false},
        {"id held, named by a creation reply", attempt::rest_reply_id, true},
        {"id held, named by a demo reply", attempt::demo_reply_id, true},
        {"id held, local creation", attempt::local_id, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with the same held conference, which works because the previous case
        // destroyed its own at the end.
        answer_create(json_reply(conference_data("held-1", "team", true, std::string("held-cat"))));
        ASSERT_TRUE(create_with_alias(std::string("team")).resolved());
        // Every reply from now on names the held conference, with a token of its own.
        answer_create(
            json_reply(conference_data("held-1", "other", true, std::string("intruder"))));
        // The token "intruder" makes an overwrite visible: if a refused creation applied its reply
        // to the held object, the check after the switch would find it in place of "held-cat".
        answer_demo(json_reply(conference_data("held-1", "demo", true, std::string("intruder"))));
        // Taken after the setup creation, so the difference later counts nothing but the attempt.
        // Both routes are summed, which also catches a request sent to the wrong one.
        const std::size_t sent_before = creations_sent() + demos_sent();

        switch (c.kind) {
            case attempt::pending_alias: {
                answer_create(json_reply(conference_data("late-1", "late")));
                std::future<outcome<conference_summary>> first;
                {
                    // While this hold exists the first creation has no reply, so its alias is in
                    // use although no conference carries it yet. Leaving the block lets the reply
                    // go.
                    const local_service::reply_hold held = service_.hold_replies("POST", kCreate);
                    first = start_creation([](nuvik::session& s) {
                        nuvik::CreateConferenceCommand command;
                        command.alias = std::string("late");
                        return s.create_conference(command);
                    });
                    // Without this wait the second creation could start before the first had taken
                    // the alias, and the wrong one might be refused.
                    ASSERT_TRUE(held.wait_until_reached(2s));
                    expect_already_exists(create_with_alias(std::string("late")));
                    // The one request is the first creation's; the second was refused without
                    // sending its own.
                    EXPECT_EQ(creations_sent() + demos_sent(), sent_before + 1);
                }
                // The first goes on unaffected.
                const outcome<conference_summary> made = await(first);
                // The first creation is awaited outside the block on purpose: inside it the reply
                // would still be held and the wait could not succeed.
                ASSERT_TRUE(made.resolved()) << message_of(made.error);
                EXPECT_EQ(made.value->id, "late-1");
                EXPECT_EQ(creations_sent() + demos_sent(), sent_before + 1);
                break;
            }
            case attempt::held_alias:
                expect_already_exists(create_with_alias(std::string("team")));
                break;
            case attempt::rest_reply_id:
                // The alias "fresh" is free, so the request goes out, and it is the id "held-1" in
                // the reply that leads to the refusal.
                expect_already_exists(create_with_alias(std::string("fresh")));
                break;
            case attempt::demo_reply_id:
                expect_already_exists(
                    creation([](nuvik::session& s) { return s.create_demo_conference(); }));
                break;
            case attempt::local_id:
                expect_already_exists(create_local("held-1", std::string("intruder")));
                break;
        }
        // The pending case is left out because it ends with two conferences, "held-1" and
        // "late-1", and has already checked its own request count.
        if (c.kind != attempt::pending_alias) {
            EXPECT_EQ(creations_sent() + demos_sent(), sent_before + (c.sent ? 1 : 0));
            EXPECT_EQ(listed_conferences().size(), 1U);
        }
        // The held object is untouched.
        EXPECT_EQ(token_of("held-1"), std::optional<std::string>("held-cat"));
        // Frees the id "held-1" and the alias "team"; otherwise the next case would have its setup
        // creation refused.
        destroy_held_conferences();
        EXPECT_TRUE(listed_conferences().empty());
    }
}

// An alias is taken while its creation runs. Each case makes the creation fail at a different
// stage, then repeats it with the same alias to show that the failure gave the alias back.
TEST_F(ConferenceRegistry, AnAliasIsAcceptedAgainAfterAFailedCreation) {
    const struct {
        const char* name;
        local_service::reply answer;
        bool unwritable;  // the command cannot be written: no request goes out
        std::function<bool(const std::exception_ptr&)> expected;
    } cases[] = {
        {"500", local_service::reply{500, {}, "", {}}, false, holds<zarvo::parla::http_exception>},
        {"404 with an error body", local_service::error_reply(404, 7, "NOT_FOUND", "gone"), false,
         holds<zarvo::parla::restapi_exception>},
        {"a reply that cannot be read",
         json_reply(boost::json::object{{"conferenceId", "c"}, {"isNew", "yes"}}), false,
         holds<zarvo::parla::json_exception>},
        {"a command that cannot be written", local_service::reply{}, true,
         holds<zarvo::parla::json_exception>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_create(c.answer);
        const std::size_t sent_before = creations_sent();
        const outcome<conference_summary> failed = creation([&c](nuvik::session& s) {
            nuvik::CreateConferenceCommand command;
            command.alias = std::string("team");
            if (c.unwritable) {
                // This value makes writing the command fail, so the error arises before a request
                // exists and the case's reply is not used.
                command.params.videoCodec = static_cast<zarvo::parla::video_codec>(9);
            }
            return s.create_conference(command);
        });
        ASSERT_FALSE(failed.resolved());
        EXPECT_TRUE(c.expected(failed.error)) << message_of(failed.error);
        // A creation that got as far as the service adds one request, even though its reply was an
        // error; the unwritable command adds none.
        EXPECT_EQ(creations_sent(), sent_before + (c.unwritable ? 0 : 1));
        EXPECT_TRUE(listed_conferences().empty());

        // Had the failed creation kept the alias, this one would be refused with "Conference
        // already exists" despite its good reply.
        answer_create(json_reply(conference_data("team-1", "team")));
        const outcome<conference_summary> accepted = create_with_alias(std::string("team"));
        ASSERT_TRUE(accepted.resolved()) << message_of(accepted.error);
        // The accepted conference now holds "team", which the next case needs free.
        destroy_held_conferences();
    }
}

TEST_F(ConferenceRegistry, TheReplyIsReadWithItsDefaultsOrRefused) {
    // A missing or null owner token gives a conference without a token and logs nothing. A missing
    // isNew is logged and read as false, whereas isNew given as the text "true" is logged and
    // refuses the whole reply.
    const struct {
        const char* name;
        boost::json::object reply;
        bool built;
        bool is_new;
        std::optional<std::string> access_token;
        const char* logged;  // a line the reading logs, or null
    } cases[] = {
        {"no owner token",
         boost::json::object{{"conferenceId", "c1"},
                             {"conferenceAlias", "a1"},
                             {"conferencePincode", "1"},
                             {"isNew", true},
                             {"isProtected", true}},
         true, true, std::nullopt, nullptr},
        {"a null owner token",
         boost::json::object{{"conferenceId", "c2"},
                             {"conferenceAlias", "a2"},
                             {"conferencePincode", "1"},
                             {"isNew", true},
                             {"isProtected", true},
                             {"ownerToken", nullptr}},
         true, true, std::nullopt, nullptr},
        {"is-new missing",
         boost::json::object{{"conferenceId", "c3"},
                             {"conferenceAlias", "a3"},
                             {"conferencePincode", "1"},
                             {"isProtected", true}},
         true, false, std::nullopt, "JSON problem at isNew: null field, expected boolean"},
        {"is-new as text",
         boost::json::object{{"conferenceId", "c4"},
                             {"conferenceAlias", "a4"},
                             {"conferencePincode", "1"},
                             {"isNew", "true"},
                             {"isProtected", true},
                             {"ownerToken", "cat-4"}},
         false, false, std::nullopt, "JSON problem at isNew: wrong field type, expected boolean"},
        {"an owner token", conference_data("c5", "a5", true, std::string("cat-5")), true, true,
         std::string("cat-5"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_create(json_reply(c.reply));
        // Conferences from earlier cases stay listed, so the size is compared with this one. The
        // cases use different ids, c1 to c5, and therefore do not clash with each other.
        const std::size_t listed_before = listed_conferences().size();
        // No alias is sent, so an alias clash cannot decide the result; it depends on the reply
        // alone.
        const outcome<conference_summary> made = create_with_alias(std::nullopt);
        if (c.logged != nullptr) {
            EXPECT_EQ(lines_equal(c.logged), 1U);
        }
        if (!c.built) {
            EXPECT_TRUE(holds<zarvo::parla::json_exception>(made.error)) << message_of(made.error);
            EXPECT_EQ(listed_conferences().size(), listed_before);
            // A refused reply leaves no value to compare, so the checks below apply to built
            // conferences.
            continue;
        }
        ASSERT_TRUE(made.resolved()) << message_of(made.error);
        EXPECT_EQ(made.value->is_new, c.is_new);
        EXPECT_EQ(made.value->access_token, c.access_token);
        EXPECT_EQ(listed_conferences().size(), listed_before + 1);
    }
}

TEST_F(ConferenceRegistry, DestroyingAnEmptyHandleOrAnObjectNotListed) {
    ASSERT_TRUE(create_local("listed-1").resolved());
    ASSERT_TRUE(create_local("unlisted-1").resolved());
    // The state is read in the same task as the call. A completion that was merely queued for
    // later would therefore show as not resolved.
    const bool empty_completed_at_once = run_on(queue(), [this] {
        nuvik::async_result<void> ended = open_nuvik_session().destroy_conference(nullptr);
        return ended.is_resolved();
    });
    EXPECT_TRUE(empty_completed_at_once);
    ASSERT_EQ(listed_conferences().size(), 2U);

    // Taken off the list by hand, then destroyed: deleted all the same, the list unchanged.
    auto ended = parla_test::start_on(queue(), [this] {
        // The handle is taken before the entry is erased, because erasing an entry that still
        // owned the object would destroy it.
        conference_ptr unlisted = std::move(access::conferences(*impl_).at("unlisted-1"));
        access::conferences(*impl_).erase("unlisted-1");
        // The list needs the plain pointer while the object still exists, so it is removed from
        // there before the handle is handed over for destruction.
        open_nuvik_session().remove_conference_from_set(unlisted.get());
        return open_nuvik_session().destroy_conference(std::move(unlisted));
    });
    ASSERT_TRUE(await(ended).resolved());
    const std::vector<conference_summary> listed = listed_conferences();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].id, "listed-1");
}

TEST_F(ConferenceRegistry, TheAccessTokenIsSetReplacedOrRemoved) {
    ASSERT_TRUE(create_local("c1", std::string("cat-1")).resolved());
    // Runs the change on the queue and reads the header back in the same task, so nothing can come
    // between. The calls below build on one another: "cat-1" is kept, then replaced by "cat-2",
    // then removed.
    const auto apply = [this](const std::function<void(nuvik::conference&)>& change) {
        return run_on(queue(), [this, &change] {
            nuvik::conference& c = *access::conferences(*impl_).at("c1");
            change(c);
            return nuvik::conference_test_access::request_builder(c).find_header(
                "X-conf-access-token");
        });
    };
    // An empty optional changes nothing; an empty value removes the header.
    EXPECT_EQ(apply([](nuvik::conference& c) { c.update_conference_access_token(std::nullopt); }),
              std::optional<std::string>("cat-1"));
    // A non-empty value replaces the header rather than adding a second one: the lookup now gives
    // "cat-2".
    EXPECT_EQ(apply([](nuvik::conference& c) {
                  c.update_conference_access_token(nuvik::secret<std::string>("cat-2"));
              }),
              std::optional<std::string>("cat-2"));
    EXPECT_EQ(apply([](nuvik::conference& c) {
                  c.set_conference_access_token(nuvik::secret<std::string>(""));
              }),
              std::nullopt);
}

TEST_F(ConferenceRegistry, ADeletedConferenceLeavesNoHandlerAndNoRefusedToken) {
    const outcome<conference_summary> made = create_local("c1", std::string("cat-1"));
    ASSERT_TRUE(made.resolved());
    // Kept purely as an identity for counting handlers by owner. After the destruction it points
    // to a freed object and must not be dereferenced.
    const void* const address = made.value->address;
    // Puts a join request carrying the token straight to the filter without sending it; true means
    // that the filter refuses it.
    const auto refuses_cat = [this] {
        nuvik::request probe("/v1/conferences/c1/join", nuvik::request::req_method::POST);
        probe.add_header("X-conf-access-token", "cat-1");
        return factory().rest_socket().token_filter().filter(probe);
    };
    EXPECT_TRUE(run_on(queue(), [&] {
        nuvik::conference* c = access::conferences(*impl_).at("c1").get();
        notifier().get<nuvik::OfferCreated>().add_handler(c, [](const nuvik::OfferCreated&) {});
        notifier().get<nuvik::signaling_channel_restored>().add_handler(
            c, [](const nuvik::signaling_channel_restored&) {});
        // Blocks the token by hand, so that the deletion has an entry to remove. The check in this
        // same task shows that it took effect; without that, the final check would pass even if
        // nothing had been blocked.
        factory().rest_socket().token_filter().add_cat_filter("c1",
                                                              nuvik::secret<std::string>("cat-1"));
        // The object's own eleven subscriptions; the two above repeat two of them and are
        // ignored.
        return parla_test::handlers_of(notifier(), address) == 11 && refuses_cat();
    }));
    destroy_held_conferences();
    // No handler may remain under this owner, as the next event would otherwise call into a freed
    // object.
    EXPECT_EQ(run_on(queue(), [&] { return parla_test::handlers_of(notifier(), address); }), 0U);
    // The same request passes again, so the deletion also took the conference's token out of the
    // filter.
    EXPECT_FALSE(run_on(queue(), refuses_cat));
}

// Creations without alias cannot be told apart before their replies: when two in flight name
// the same conference id, the reply handled second fails and the object of the first stays as
// it was, whichever was sent first.
TEST_F(ConferenceRegistry, TwoCreationsWithoutAliasNamingOneIdMakeOneObject) {
    enum class kind { creation, demo };
    const struct {
        const char* name;
        kind first;   // sent first
        kind second;  // sent while the first waits for its reply
        bool second_answered_first;
    } cases[] = {
        {"two creations answered in order", kind::creation, kind::creation, false},
        {"two creations, the later answered first", kind::creation, kind::creation, true},
        {"a creation and a demo, the demo answered first", kind::creation, kind::demo, true},
    };
    // The two kinds use different methods and routes, so the hold has to match the kind or it
    // would wait for a request that does not come.
    const auto hold = [this](kind k) {
        return k == kind::creation ? service_.hold_replies("POST", kCreate)
                                   : service_.hold_replies("GET", kDemo);
    };
    const auto start = [this](kind k) {
        return start_creation([k](nuvik::session& s) {
            return k == kind::creation ? s.create_conference(nuvik::CreateConferenceCommand{})
                                       : s.create_demo_conference();
        });
    };
    // Each reply is chosen when its hold is released.
    const auto answer = [this](kind k, const boost::json::object& data) {
        // The answer is set per route, so with two creations the loser's data replaces the
        // winner's.
        if (k == kind::creation) {
            answer_create(json_reply(data));
        } else {
            answer_demo(json_reply(data));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t sent_before = creations_sent() + demos_sent();
        const local_service::reply_hold first_held = hold(c.first);
        std::future<outcome<conference_summary>> first = start(c.first);
        // The first request must have arrived before the second creation starts; this fixes the
        // order of sending that the case describes.
        ASSERT_TRUE(first_held.wait_until_reached(2s));
        const local_service::reply_hold second_held = hold(c.second);
        std::future<outcome<conference_summary>> second = start(c.second);
        ASSERT_TRUE(second_held.wait_until_reached(2s));

        // The winner is the creation answered first, not the one sent first. With
        // second_answered_first true, the winner is `second` and the loser is `first`, although
        // `first` reached the service earlier.
        const kind winner_kind = c.second_answered_first ? c.second : c.first;
        const kind loser_kind = c.second_answered_first ? c.first : c.second;
        std::future<outcome<conference_summary>>& winner = c.second_answered_first ? second : first;
        std::future<outcome<conference_summary>>& loser = c.second_answered_first ? first : second;
        answer(winner_kind, conference_data("same-1", "winner", true, std::string("winner-cat")));
        (c.second_answered_first ? second_held : first_held).release();
        // The winner is awaited before the loser's reply is even chosen. Releasing both at once
        // would leave the order of handling open.
        const outcome<conference_summary> made = await(winner);
        ASSERT_TRUE(made.resolved()) << message_of(made.error);
        EXPECT_EQ(made.value->alias, "winner");

        // The same id with a different alias, flag and token, so that each field taken over from
        // the loser would show in the checks below.
        answer(loser_kind, conference_data("same-1", "loser", false, std::string("loser-cat")));
        (c.second_answered_first ? first_held : second_held).release();
        expect_already_exists(await(loser));

        // Both requests went out: neither creation named an alias, so nothing could be refused
        // beforehand.
        EXPECT_EQ(creations_sent() + demos_sent(), sent_before + 2);
        const std::vector<conference_summary> listed = listed_conferences();
        ASSERT_EQ(listed.size(), 1U);
        // The same address shows that the winner's object is still the listed one and was not
        // replaced by an equal one.
        EXPECT_EQ(listed[0].address, made.value->address);
        EXPECT_EQ(listed[0].alias, "winner");
        EXPECT_TRUE(listed[0].is_new);
        EXPECT_EQ(listed[0].access_token, std::optional<std::string>("winner-cat"));
        // The owning map is checked as well as the list, since a second object could be held
        // without being listed.
        EXPECT_EQ(held_conferences(), 1U);
        destroy_held_conferences();
    }
}

// Through the public service the creation answered second fails with the session's refusal and
// announces an error; the first stays registered.
TEST_F(ConferenceRegistry, ThePublicCreationAnsweredSecondWithAHeldIdFails) {
    // Recording starts before the creations so that their first events are not missed.
    record_statuses();
    // Both creations get this same reply, so the clash does not depend on which request receives
    // which answer.
    answer_create(json_reply(conference_data("same-1", "shared")));
    // Declared outside the block because `second` is awaited after its hold has ended.
    std::future<outcome<zarvo::parla::conference_info>> first;
    std::future<outcome<zarvo::parla::conference_info>> second;
    {
        const local_service::reply_hold first_held = service_.hold_replies("POST", kCreate);
        const local_service::reply_hold second_held = service_.hold_replies("POST", kCreate);
        first = parla_test::follow_public(conferences().create({}));
        ASSERT_TRUE(first_held.wait_until_reached(2s));
        second = parla_test::follow_public(conferences().create({}));
        ASSERT_TRUE(second_held.wait_until_reached(2s));
        // Only the first reply is let go here. The second stays held until the block ends, by
        // which time the first conference is registered.
        first_held.release();
        const outcome<zarvo::parla::conference_info> created = await(first);
        ASSERT_TRUE(created.resolved()) << message_of(created.error);
        EXPECT_EQ(created.value->id, "same-1");
    }
    const outcome<zarvo::parla::conference_info> refused = await(second);
    ASSERT_FALSE(refused.resolved());
    EXPECT_TRUE(holds<zarvo::parla::conference_exception>(refused.error));
    EXPECT_EQ(message_of(refused.error), "Conference already exists");
    // Both creations are announced before either is answered. The first then reports its
    // conference, and the refused one adds an error and no "created" event.
    EXPECT_EQ(events_->names(),
              (std::vector<std::string>{"creating ", "creating ", "created same-1", "error "}));
    EXPECT_EQ(held_conferences(), 1U);
    EXPECT_EQ(listed_conferences().size(), 1U);
}

// Applying the access token allocates its header. When that fails, the new object is held by
// nobody: listed, it would never be deleted. It goes at once and the failure is passed on.
TEST_F(ConferenceRegistry, AnAccessTokenThatCannotBeAppliedLeavesNothingBehind) {
    // Handlers are counted across all owners, because a creation that throws gives the test no
    // address to look for.
    const auto total_handlers = [this] { return all_handlers_of(notifier()); };
    const auto create_and_destroy = [this](std::optional<nuvik::secret<std::string>> token) {
        nuvik::async_result<conference_ptr> made;
        // Only the creation call is counted; the destruction below stays outside. The token was
        // allocated by the caller and is moved in, so its own buffer does not count either.
        const std::size_t allocations = parla_test::count_allocations(
            [&] { made = open_nuvik_session().create_conference("probe", std::move(token)); });
        // The creation must finish within the call, or allocations made later would be missing
        // from the count.
        EXPECT_TRUE(made.is_resolved());
        // Idle and never joined: deleted within the call.
        std::move(made).then([this](conference_ptr&& created) {
            return open_nuvik_session().destroy_conference(std::move(created));
        });
        EXPECT_TRUE(open_nuvik_session().conference_set().empty());
        return allocations;
    };
    const std::string token(64, 'c');  // long enough to be allocated, also in the header
    run_on(queue(), [&] {
        const std::size_t handlers_before = total_handlers();
        // The first creation grows the lists that later ones reuse.
        create_and_destroy(nuvik::secret<std::string>(token));
        // The baseline: the number of allocations a creation makes when there is no token to
        // apply.
        const std::size_t without_token = create_and_destroy(std::nullopt);
        // The token step must allocate something of its own, or there would be no allocation there
        // to fail.
        ASSERT_GT(create_and_destroy(nuvik::secret<std::string>(token)), without_token);

        // Everything up to the token step allocates as without a token; its first allocation
        // fails.
        std::optional<nuvik::secret<std::string>> applied(nuvik::secret<std::string>{token});
        bool failed = false;
        // If a creation without token makes 20 allocations, the first 20 succeed here and the
        // 21st, the first one of the token step, throws.
        parla_test::fail_allocation_after(without_token);
        try {
            open_nuvik_session()
                .create_conference("probe", std::move(applied))
                .on_error([](std::exception_ptr&&) {});
        } catch (const std::bad_alloc&) {
            // The failure has to leave the call as an exception. An error delivered through the
            // result would end in the empty handler above and leave `failed` false.
            failed = true;
        }
        // Allocation is allowed again before the checks, which may need memory themselves.
        parla_test::allow_allocations();
        EXPECT_TRUE(failed);
        EXPECT_TRUE(open_nuvik_session().conference_set().empty());
        // An object left behind would keep its subscriptions, and the total would be higher than
        // before.
        EXPECT_EQ(total_handlers(), handlers_before);
    });
    // The id is free again.
    ASSERT_TRUE(create_local("probe", token).resolved());
    // The header holds the full 64 characters, so the earlier failure does not affect a later
    // creation under the same id.
    EXPECT_EQ(token_of("probe"), std::optional<std::string>(token));
}

// A conference destroyed while the session's teardown waits for a creation leaves the list
// even though the guard is closed; the creation's reply then looks through the list, which
// must hold no freed object, and builds nothing: an object made now would outlive the session.
TEST_F(ConferenceRegistry, AConferenceDestroyedDuringTheTeardownLeavesTheList) {
    ASSERT_TRUE(create_local("held-1").resolved());
    answer_create(json_reply(conference_data("late-1", "late")));
    // The owning handle is moved into the teardown below, so the test keeps a plain pointer. It
    // may be used only while the held creation keeps the teardown waiting.
    nuvik::session* const dying = session_address();

    std::future<parla_test::outcome<std::size_t>> creating;
    std::future<parla_test::outcome<void>> destroyed;
    {
        const local_service::reply_hold held = service_.hold_replies("POST", kCreate);
        creating = parla_test::start_on(queue(), [dying] {
            nuvik::CreateConferenceCommand command;
            command.alias = std::string("late");
            // The list as the refusal leaves it; the session is still there while its teardown
            // waits for this creation.
            return dying->create_conference(command).then(
                [](conference_ptr&&) -> std::size_t {
                    ADD_FAILURE() << "a conference was built during the teardown";
                    return 0;
                },
                [dying](std::exception_ptr&&) { EXPECT_TRUE(dying->conference_set().empty()); });
        });
        // The creation must be under way before the teardown begins; otherwise the teardown would
        // have nothing to wait for.
        ASSERT_TRUE(held.wait_until_reached(2s));
        // The teardown closes the guard and waits for the creation; the other conference is
        // destroyed meanwhile.
        destroyed = parla_test::start_on(queue(), [this, dying] {
            // The handle is taken out before the map is cleared, so that "held-1" survives until
            // it is destroyed through the session below.
            conference_ptr other = std::move(access::conferences(*impl_).at("held-1"));
            access::conferences(*impl_).clear();
            factory()
                .destroy_session(std::move(access::session(*impl_)))
                .on_error([](std::exception_ptr&&) {});
            // The session's handle has been moved away, so the call goes through the plain
            // pointer.
            return dying->destroy_conference(std::move(other));
        });
        // Awaited while the reply is still held, which places the destruction inside the
        // teardown's wait.
        ASSERT_TRUE(await(destroyed).resolved());
        // This has to come before the block ends: once the reply is released the teardown can
        // finish and `dying` may no longer point to a session.
        EXPECT_TRUE(run_on(queue(), [dying] { return dying->conference_set().empty(); }));
    }
    // With the reply released, the creation ends in a cancellation instead of a conference,
    // although the service answered it with success.
    const parla_test::outcome<std::size_t> created = await(creating);
    ASSERT_FALSE(created.resolved());
    EXPECT_TRUE(holds<zarvo::parla::async_operation_canceled>(created.error));
    EXPECT_EQ(message_of(created.error), "Operation canceled: issuer shutting down");
    // Nothing waits for the teardown's result, so its logout request shows that it went on after
    // the creation had ended.
    ASSERT_TRUE(parla_test::wait_until([this] { return requests_to(kLogout).size() == 1; }));
}

}  // namespace
