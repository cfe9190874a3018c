/*
 * Puts rules into a request filter and asks it, through filter(), whether hand-built requests must
 * be refused. Table rows go through check(), which builds a POST request from a row with make()
 * and compares the answer. Header order is part of the input: the filter reads headers in sequence
 * and can stop before the last one, so the order within a row decides its outcome. The last test
 * watches the additions instead, through listeners that log into one shared vector.
 */
#include "internal/nuvik/components/io/request_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/nuvik/components/io/request.hpp"

namespace {

using nuvik::header_list;
using nuvik::request;
using nuvik::request_filter;
using token = request_filter::token;

token t(const char* value) {
    return token(std::string(value));
}

// The list is moved in whole, so repeated names and their order reach the filter as a row wrote
// them; the scan cases depend on both.
request make(std::string target, header_list headers) {
    request r(std::move(target), request::req_method::POST);
    r.headers = std::move(headers);
    return r;
}

struct filter_case {
    const char* name;
    std::string target;
    header_list headers;
    // Expected answer of filter(): true means the request is refused.
    bool blocked;
};

// The filter is const here, so the rows of one table share the same rules. A failed expectation
// does not stop the loop, and the trace names the row it came from.
void check(const request_filter& filter, const std::vector<filter_case>& cases) {
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter.filter(make(c.target, c.headers)), c.blocked);
    }
}

TEST(RequestFilter, NothingIsBlockedWithoutFilters) {
    const request_filter filter;
    check(filter, {{"any headers",
                    "/v1/conferences/c1/join",
                    {{"Authorization", "Bearer A"}, {"X-Token", "X"}, {"X-conf-access-token", "C"}},
                    false},
                   {"no headers", "/", {}, false}});
}

TEST(RequestFilter, AccessTokenFilters) {
    request_filter filter;
    // Refuses this authorization whatever user token comes with it, even when the request has
    // none.
    filter.add_filter(t("Bearer expired"), t(""));
    // This rule needs both halves. With X-Token X and then the authorizations B and A, the pair
    // B/X is complete at the second header and the scan ends before A, so the request passes. With
    // B, A and then X, A has replaced B by the time X completes the pair, so it is refused.
    filter.add_filter(t("Bearer A"), t("X"));
    check(filter,
          {
              {"expired, any user token",
               "/v1/users/logout",
               {{"Authorization", "Bearer expired"}, {"X-Token", "anything"}},
               true},
              {"expired, no user token",
               "/v2/users/identify",
               {{"Authorization", "Bearer expired"}},
               true},
              {"expired in other letter case",
               "/v2/users/identify",
               {{"Authorization", "bearer expired"}},
               false},
              {"expired with a trailing blank",
               "/v2/users/identify",
               {{"Authorization", "Bearer expired "}},
               false},
              {"the refused pair",
               "/v1/users/logout",
               {{"Authorization", "Bearer A"}, {"X-Token", "X"}},
               true},
              {"another user token",
               "/v1/users/logout",
               {{"Authorization", "Bearer A"}, {"X-Token", "Y"}},
               false},
              {"no user token", "/v1/users/logout", {{"Authorization", "Bearer A"}}, false},
              {"the user token alone", "/v1/users/logout", {{"X-Token", "X"}}, false},
              {"header names are case-sensitive",
               "/v1/users/logout",
               {{"authorization", "Bearer expired"}},
               false},
              {"the scan stops at the first complete pair",
               "/v1/users/logout",
               {{"X-Token", "X"}, {"Authorization", "Bearer B"}, {"Authorization", "Bearer A"}},
               false},
              {"a later value counts until the pair is complete",
               "/v1/users/logout",
               {{"Authorization", "Bearer B"}, {"Authorization", "Bearer A"}, {"X-Token", "X"}},
               true},
          });
}

TEST(RequestFilter, ConferenceAccessTokenFilters) {
    request_filter filter;
    // The rule is tied to one conference id, which has to fill the whole path segment and be
    // followed by a slash: c1 does not cover /v1/conferences/c10/join, nor the bare
    // /v1/conferences/c1.
    filter.add_cat_filter("c1", t("CAT"));
    // Shared by the first four rows, so that the target alone decides their results.
    const header_list with_cat{
        {"Authorization", "Bearer A"}, {"X-Token", "X"}, {"X-conf-access-token", "CAT"}};
    check(filter,
          {
              {"the conference's call", "/v1/conferences/c1/media/u1/start", with_cat, true},
              {"another conference", "/v1/conferences/c2/join", with_cat, false},
              {"a conference whose id starts alike", "/v1/conferences/c10/join", with_cat, false},
              {"no slash after the id", "/v1/conferences/c1", with_cat, false},
              {"another token",
               "/v1/conferences/c1/join",
               {{"Authorization", "Bearer A"}, {"X-conf-access-token", "OTHER"}},
               false},
              {"no token", "/v1/conferences/c1/join", {{"Authorization", "Bearer A"}}, false},
              {"the token after the session's headers",
               "/v1/conferences/c1/join",
               {{"Authorization", "Bearer A"},
                {"X-Token", "X"},
                {"Content-Type", "application/json"},
                {"X-conf-access-token", "CAT"}},
               true},
          });
}

TEST(RequestFilter, OnConferenceCallsTheScanGoesOnUntilTheConferenceToken) {
    request_filter filter;
    filter.add_cat_filter("c1", t("CAT"));
    filter.add_filter(t("Bearer A2"), t("X"));
    // On the conference target, A1/X is complete after two headers but no conference token has
    // been seen, so the scan goes on and A2 replaces A1. OTHER is not the refused CAT, yet A2/X
    // matches the pair rule, so the request is blocked.
    const header_list headers{{"Authorization", "Bearer A1"},
                              {"X-Token", "X"},
                              {"Authorization", "Bearer A2"},
                              {"X-conf-access-token", "OTHER"}};
    EXPECT_TRUE(filter.filter(make("/v1/conferences/c1/join", headers)));
    // Without a conference in the target the scan stops at the first complete pair.
    EXPECT_FALSE(filter.filter(make("/v1/users/logout", headers)));
}

TEST(RequestFilter, Removal) {
    // Keeps the authorization at A, so the result depends on the user token alone.
    const auto blocked = [](const request_filter& filter, const char* x_token) {
        return filter.filter(
            make("/v1/users/logout", {{"Authorization", "A"}, {"X-Token", x_token}}));
    };
    request_filter filter;
    filter.add_filter(t("A"), t("X"));
    // Both user tokens are kept under the same authorization, and removing X must leave Y in
    // force.
    filter.add_filter(t("A"), t("Y"));
    filter.remove_filter(t("A"), t("X"));
    EXPECT_FALSE(blocked(filter, "X"));
    EXPECT_TRUE(blocked(filter, "Y"));
    filter.remove_filter(t("A"), t("Y"));
    EXPECT_FALSE(blocked(filter, "Y"));
    // Removing a rule that was never added just has to return without throwing.
    filter.remove_filter(t("unknown"), t("Y"));

    filter.add_filter(t("A"), t("X"));
    filter.add_filter(t("A"), t("Y"));
    // One call drops both pairs held for A.
    filter.remove_filter(t("A"), t(""));
    EXPECT_FALSE(blocked(filter, "X"));
    EXPECT_FALSE(blocked(filter, "Y"));

    // Sends no session headers at all: the conference token by itself is enough for a refusal.
    const auto cat_blocked = [](const request_filter& f, const char* cat) {
        return f.filter(make("/v1/conferences/c1/join", {{"X-conf-access-token", cat}}));
    };
    filter.add_cat_filter("c1", t("C1"));
    filter.add_cat_filter("c1", t("C2"));
    filter.remove_cat_filter("c1", t("C1"));
    EXPECT_FALSE(cat_blocked(filter, "C1"));
    EXPECT_TRUE(cat_blocked(filter, "C2"));
    // Clears what is left for c1, here C2, without naming it.
    filter.remove_cat_filter("c1", t(""));
    EXPECT_FALSE(cat_blocked(filter, "C2"));
}

// Writes one line per callback, prefixed with its own name, so the order between listeners can be
// compared. It keeps a reference to the vector, which must outlive it.
class recording_listener : public request_filter::listener {
public:
    explicit recording_listener(std::string name, std::vector<std::string>& calls)
        : name_(std::move(name)), calls_(calls) {}

    void on_filter_added(const token& authorization, const token& x_token) override {
        calls_.push_back(name_ + " " + authorization.get_secret_value() + "/" +
                         x_token.get_secret_value());
    }
    void on_cat_filter_added(const token& cat) override {
        calls_.push_back(name_ + " cat " + cat.get_secret_value());
    }

private:
    std::string name_;
    std::vector<std::string>& calls_;
};

TEST(RequestFilter, ListenersAreToldOfEveryAddition) {
    std::vector<std::string> calls;
    recording_listener first("first", calls);
    recording_listener second("second", calls);
    // Declared last, so it is destroyed before the listeners registered with it.
    request_filter filter;
    filter.add_listener(first);
    filter.add_listener(second);

    filter.add_filter(t("A"), t("X"));
    // Adding a pair that is already present is announced again; the filter does not swallow
    // duplicates.
    filter.add_filter(t("A"), t("X"));
    filter.add_cat_filter("c1", t("C"));
    filter.remove_filter(t("A"), t("X"));
    filter.remove_cat_filter("c1", t("C"));
    filter.remove_listener(first);
    // A second removal of the same listener must be harmless.
    filter.remove_listener(first);
    filter.add_filter(t("B"), t(""));

    // Three additions heard by two listeners give six lines, and the last addition, after the
    // first listener has left, gives one. The removals of rules add none.
    EXPECT_THAT(calls, testing::ElementsAre("first A/X", "second A/X", "first A/X", "second A/X",
                                            "first cat C", "second cat C", "second B/"));
}

}  // namespace
