/*
 * Exercises the notifier template with two small event types, one slot for each. Handlers come in
 * two kinds: those added through the notifier, which hand back an id that later removes them, and
 * those registered under an owner's address, which are removed together by that address. Most
 * tests have handlers append to a shared log and compare the whole log, so order, omissions and
 * repeats all count. The cases cover firing and destruction order, throwing handlers, duplicates,
 * and handlers that change the list while it is being fired.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/notifier/notifier_base.hpp"

namespace {

struct message_event {
    std::string text;
};
struct device_event {
    int id;
};

using test_notifier = nuvik::notifier_base<message_event, device_event>;
using log_type = std::vector<std::string>;

/// A component registering under its own address.
struct owner {
    // Called when an owner is registered without a callable of its own.
    void on_event(const message_event& e) { log->push_back(name + " got " + e.text); }

    std::string name;
    log_type* log;
};

/// Logs its name when the handler that holds it is destroyed.
class destruction_probe {
public:
    destruction_probe(std::string name, log_type& log) : name_(std::move(name)), log_(&log) {}
    // Without copies or moves there is exactly one destructor run, and so one log entry, per
    // probe.
    destruction_probe(const destruction_probe&) = delete;
    destruction_probe& operator=(const destruction_probe&) = delete;
    ~destruction_probe() { log_->push_back(name_); }

private:
    std::string name_;
    log_type* log_;
};

/// A handler of E that does nothing and holds a probe named `name`.
template <class E>
auto probed(std::string name, log_type& log) {
    // The unique_ptr capture makes this lambda move-only, so registration has to accept a callable
    // that cannot be copied.
    return [probe = std::make_unique<destruction_probe>(std::move(name), log)](const E&) {};
}

// The notifier never posts; a queue is only what it is bound to.
class Notifier : public ::testing::Test {
protected:
    std::function<void(const message_event&)> logging(std::string name) {
        // The name is captured by value because the parameter is gone by the time the handler
        // runs; the log is reached through the fixture.
        return [this, name](const message_event& e) { log_.push_back(name + " got " + e.text); };
    }

    // Declared before the notifier that is bound to it, so it is destroyed after it.
    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("notifier_test");
    test_notifier notifier_{*queue_};
    log_type log_;
};

TEST_F(Notifier, HandlersRunInRegistrationOrderAndKeepItAfterARemoval) {
    auto a = notifier_.add_handler<message_event>(logging("a"));
    auto b = notifier_.add_handler<message_event>(logging("b"));
    owner c{"c", &log_};
    notifier_.get<message_event>().add_handler(&c);
    auto d = notifier_.add_handler<message_event>(logging("d"));

    notifier_.fire(message_event{"1"});
    notifier_.remove_handler<message_event>(std::move(b));
    // The removal takes the id by rvalue reference and empties this variable itself, which is why
    // it can be inspected after the move.
    EXPECT_EQ(b, nullptr) << "the id is freed with its handler";
    notifier_.fire(message_event{"2"});
    EXPECT_EQ(log_, (log_type{"a got 1", "b got 1", "c got 1", "d got 1", "a got 2", "c got 2",
                              "d got 2"}));
    // The owner is a local and the notifier a fixture member, so without this the notifier would
    // keep the address of a destroyed object.
    notifier_.remove_all_handlers(&c);
}

// What was registered later goes first: the slots from the last to the first, and within a
// slot the handlers from the last to the first, owner registrations among them.
TEST_F(Notifier, DestructionGoesFromTheLastSlotAndTheLastHandlerBackwards) {
    // The probes write here while the notifier is being destroyed, so the log has to be declared
    // first.
    log_type destroyed;  // outlives the notifier
    auto notifier = std::make_unique<test_notifier>(*queue_);
    owner component{"component", &log_};
    auto message_1 = notifier->add_handler<message_event>(probed<message_event>("m1", destroyed));
    auto device_1 = notifier->add_handler<device_event>(probed<device_event>("d1", destroyed));
    notifier->get<message_event>().add_handler(&component,
                                               probed<message_event>("m2 owner", destroyed));
    auto message_3 = notifier->add_handler<message_event>(probed<message_event>("m3", destroyed));
    auto device_2 = notifier->add_handler<device_event>(probed<device_event>("d2", destroyed));
    ASSERT_TRUE(destroyed.empty());

    notifier.reset();
    // The device slot is second and goes first, giving d2, d1; the message slot follows with m3,
    // m2 owner, m1. Interleaving the registrations shows that the slot counts before the time of
    // registration.
    EXPECT_EQ(destroyed, (log_type{"d2", "d1", "m3", "m2 owner", "m1"}));
    EXPECT_TRUE(log_.empty()) << "no handler is called";
}

TEST_F(Notifier, AThrowingHandlerIsSkippedOverAndStaysRegistered) {
    auto thrower = notifier_.add_handler<message_event>(
        [](const message_event&) { throw std::runtime_error("handler failed"); });
    auto after = notifier_.add_handler<message_event>(logging("after"));
    EXPECT_NO_THROW(notifier_.fire(message_event{"1"}));
    EXPECT_NO_THROW(notifier_.fire(message_event{"2"}));
    EXPECT_EQ(log_, (log_type{"after got 1", "after got 2"}));
    // Both the thrower and the handler after it are still in the list after two firings.
    EXPECT_EQ(notifier_.get<message_event>().handlers().size(), 2u);
}

TEST_F(Notifier, OwnerRegistrationsAreUniquePerTypeAndGoTogether) {
    owner first{"first", &log_};
    owner other{"other", &log_};
    auto& messages = notifier_.get<message_event>();
    messages.add_handler(&first);
    // The same owner already has a message handler, so this registration is dropped and the first
    // one stays; "duplicate" never reaches the log.
    messages.add_handler(&first, [this](const message_event&) { log_.push_back("duplicate"); });
    messages.add_handler(&other);
    // Uniqueness holds per event type, so the same owner may also register for the other one.
    notifier_.get<device_event>().add_handler(&first, [this](const device_event& e) {
        log_.push_back("device " + std::to_string(e.id));
    });

    notifier_.fire(message_event{"1"});
    notifier_.fire(device_event{7});
    // One call clears the owner from both slots, while the other owner keeps its place.
    notifier_.remove_all_handlers(&first);
    notifier_.fire(message_event{"2"});
    notifier_.fire(device_event{8});
    EXPECT_EQ(log_, (log_type{"first got 1", "other got 1", "device 7", "other got 2"}));
    notifier_.remove_all_handlers(&other);
}

TEST_F(Notifier, PublicRegistrationsOfOneFunctionAreSeparateAndUnknownIdsStayAllocated) {
    const auto handler = logging("same");
    auto one = notifier_.add_handler<message_event>(handler);
    auto two = notifier_.add_handler<message_event>(handler);
    // Identity lies in the id and not in the function, so each registration is called and removed
    // on its own.
    EXPECT_NE(one.get(), two.get());
    notifier_.fire(message_event{"1"});

    // The device slot does not know this id, so nothing is removed and the variable keeps it,
    // ready for the correct call below.
    notifier_.remove_handler<device_event>(std::move(one));  // registered for the other type
    ASSERT_NE(one, nullptr);
    notifier_.remove_handler<message_event>(std::move(one));
    EXPECT_EQ(one, nullptr);
    notifier_.fire(message_event{"2"});
    notifier_.fire(device_event{1});  // no handler: nothing happens
    EXPECT_EQ(log_, (log_type{"same got 1", "same got 1", "same got 2"}));
}

// Handlers that register or remove handlers of the type being fired: the list is left alone
// until the firing ends; a handler removed meanwhile is not called any more.
TEST_F(Notifier, ChangesMadeWhileATypeFiresTakeEffectWhenTheFiringEnds) {
    std::unique_ptr<nuvik::notifier_handler_id_t> added;
    std::unique_ptr<nuvik::notifier_handler_id_t> doomed;
    auto changer = notifier_.add_handler<message_event>([&](const message_event& e) {
        log_.push_back("changer got " + e.text);
        // Only the first event changes the list; the nested event has another text, which also
        // ends the recursion.
        if (e.text == "1") {
            added = notifier_.add_handler<message_event>(logging("added"));
            notifier_.remove_handler<message_event>(std::move(doomed));
            EXPECT_EQ(doomed, nullptr);
            notifier_.fire(message_event{"nested"});
        }
    });
    // Registered after the changer, so it would have been next in the firing that removes it.
    doomed = notifier_.add_handler<message_event>(logging("doomed"));

    notifier_.fire(message_event{"1"});
    notifier_.fire(message_event{"2"});
    // Event 1 reaches the changer, which adds one handler, removes another and fires again. The
    // nested firing sees neither of them, since the outer one has not ended. Event 2 then finds
    // the changer and the added handler.
    EXPECT_EQ(log_,
              (log_type{"changer got 1", "changer got nested", "changer got 2", "added got 2"}));
    EXPECT_EQ(notifier_.get<message_event>().handlers().size(), 2u);
}

TEST_F(Notifier, AnOwnerDestroyedByAHandlerIsNotCalledLaterInThatFiring) {
    auto component = std::make_unique<owner>(owner{"component", &log_});
    auto destroyer = notifier_.add_handler<message_event>([&](const message_event&) {
        // The owner has to be unregistered before it is freed, because its registration is still
        // ahead in this same firing.
        notifier_.remove_all_handlers(component.get());
        component.reset();
    });
    notifier_.get<message_event>().add_handler(component.get());
    notifier_.fire(message_event{"1"});
    EXPECT_EQ(log_, log_type{});
    // Only the destroyer is left once the firing has ended.
    EXPECT_EQ(notifier_.get<message_event>().handlers().size(), 1u);
}

}  // namespace
