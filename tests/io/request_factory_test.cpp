/*
 * Checks how headers get from factories into requests. A request keeps a plain list in which names
 * may repeat, while a factory holds one value for a name and points to an optional parent.
 * Building a request writes the parent's entries first and then the factory's own, so precedence
 * is a matter of position in the list, and nothing is merged.
 */
#include "internal/nuvik/components/io/request_factory.hpp"

#include <gtest/gtest.h>

#include "internal/nuvik/components/io/request.hpp"

namespace {

using nuvik::header_list;
using nuvik::request;
using nuvik::request_factory;

TEST(RequestTest, KeepsEveryHeaderEntryInOrder) {
    request r("/v1/x", request::req_method::PUT);
    EXPECT_EQ(r.target, "/v1/x");
    EXPECT_EQ(r.method, request::req_method::PUT);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.headers.empty());

    // Neither a repeated name nor one that differs only in case replaces an entry: "A", "a", "A"
    // stay three entries.
    r.add_header("A", "1");
    r.add_header("a", "2");
    r.add_header("A", "3");
    r.set_body("one");
    // Unlike headers, the body is replaced by a second call, not extended.
    r.set_body("two");
    EXPECT_EQ(r.headers, (header_list{{"A", "1"}, {"a", "2"}, {"A", "3"}}));
    EXPECT_EQ(r.body, "two");

    request moved("/other", request::req_method::GET);
    // Move assignment has to overwrite the target, method, body and headers that the destination
    // already had.
    moved = std::move(r);
    EXPECT_EQ(moved.target, "/v1/x");
    EXPECT_EQ(moved.method, request::req_method::PUT);
    EXPECT_EQ(moved.body, "two");
    EXPECT_EQ(moved.headers.size(), 3U);
}

TEST(RequestFactoryTest, ChildEntriesFollowTheParentsSoTheChildsValueWins) {
    request_factory root;
    root.add_header("Authorization", "Bearer root");
    request_factory child(&root);
    child.add_header("Authorization", "Bearer child");
    child.add_header("X-Token", "t");

    const request made = child.make_req("/v1/conferences/c1/join", request::req_method::POST);
    EXPECT_EQ(made.target, "/v1/conferences/c1/join");
    EXPECT_EQ(made.method, request::req_method::POST);
    // One entry from the root and two from the child make three: "Authorization" is there twice,
    // and the child's value counts by being the later one.
    ASSERT_EQ(made.headers.size(), 3U);
    EXPECT_EQ(made.headers[0],
              (std::pair<std::string, std::string>{"Authorization", "Bearer root"}));
    // The child's own two come after, in no defined order.
    const header_list own(made.headers.begin() + 1, made.headers.end());
    EXPECT_TRUE(own == (header_list{{"Authorization", "Bearer child"}, {"X-Token", "t"}}) ||
                own == (header_list{{"X-Token", "t"}, {"Authorization", "Bearer child"}}));
}

TEST(RequestFactoryTest, LookupAndRemovalTouchOnlyTheFactoryItself) {
    request_factory root;
    root.add_header("X-Root", "r");
    request_factory child(&root);

    // Lookup does not climb to the parent, although a request made by the child does carry the
    // parent's header.
    EXPECT_EQ(child.find_header("X-Root"), std::nullopt);
    // Removing a name that only the parent has, or that nobody has, changes nothing; the root's
    // header still shows up in the request made below.
    child.del_header("X-Root");
    child.del_header("never there");
    EXPECT_EQ(root.find_header("X-Root"), "r");
    EXPECT_EQ(child.make_req("/", request::req_method::GET).headers,
              (header_list{{"X-Root", "r"}}));

    child.add_header("Name", "first");
    // Within one factory a second value replaces the first, where a request would keep both.
    child.add_header("Name", "second");
    EXPECT_EQ(child.find_header("Name"), "second");
    EXPECT_EQ(child.find_header("name"), std::nullopt);
    child.del_header("Name");
    EXPECT_EQ(child.find_header("Name"), std::nullopt);
}

TEST(RequestFactoryTest, ACopyHasItsOwnHeadersAndTheSameParent) {
    request_factory root;
    request_factory original(&root);
    original.add_header("A", "1");

    request_factory copy(original);
    // The copy has its own header map, so this must not reach the original; only the parent
    // pointer is shared.
    copy.add_header("A", "2");
    EXPECT_EQ(original.find_header("A"), "1");
    EXPECT_EQ(copy.find_header("A"), "2");
    EXPECT_EQ(copy.parent(), &root);

    request_factory assigned;
    assigned = copy;
    EXPECT_EQ(assigned.parent(), &root);
    EXPECT_EQ(assigned.find_header("A"), "2");
}

TEST(RequestFactoryTest, AddsTheChainToAnExistingRequestAfterItsOwnEntries) {
    request_factory root;
    root.add_header("B", "2");
    request r("/", request::req_method::DELETE);
    r.add_header("A", "1");
    // The chain is appended at the moment of the call, which is why "B" lands between the entry
    // added before and the one added after.
    root.add_headers_to_request(r);
    r.add_header("Content-Type", "application/json");
    EXPECT_EQ(r.headers,
              (header_list{{"A", "1"}, {"B", "2"}, {"Content-Type", "application/json"}}));
}

}  // namespace
