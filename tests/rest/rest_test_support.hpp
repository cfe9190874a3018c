#pragma once

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/async/task_queue.hpp"
#include "internal/nuvik/notifier/event_lists.hpp"

#include "internal/nuvik/rest/http_conference.hpp"
#include "internal/nuvik/rest/http_session.hpp"
#include "internal/nuvik/rest/http_telemetry.hpp"
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"
#include "internal/nuvik/rest/json/converters.hpp"

namespace parla_test {

/// Equality of two JSON values in which the members of every object must stand in the same
/// order, and numbers compare by value whatever their spelling (1, 1.0 and 1E0 are equal).
inline bool same_json_in_order(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_number() && b.is_number()) {
        return a.to_number<double>() == b.to_number<double>();
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    if (const boost::json::object* left = a.if_object()) {
        const boost::json::object& right = b.get_object();
        if (left->size() != right.size()) {
            return false;
        }
        for (auto l = left->begin(), r = right.begin(); l != left->end(); ++l, ++r) {
            if (l->key() != r->key() || !same_json_in_order(l->value(), r->value())) {
                return false;
            }
        }
        return true;
    }
    if (const boost::json::array* left = a.if_array()) {
        const boost::json::array& right = b.get_array();
        if (left->size() != right.size()) {
            return false;
        }
        for (std::size_t i = 0; i < left->size(); ++i) {
            if (!same_json_in_order((*left)[i], right[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

inline testing::AssertionResult json_text_matches(const std::string& expected,
                                                  const std::string& actual) {
    const boost::json::value want = nuvik::json_parse(expected);
    const boost::json::value got = nuvik::json_parse(actual);
    if (same_json_in_order(want, got)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "expected " << boost::json::serialize(want) << "\n  actual " << actual;
}

/// Writes every member, secrets in the clear, so a record read in a test can be compared whole.
struct reveal_secrets {
    static boost::json::value serialize(const nuvik::secret<std::string>& value) {
        return boost::json::value(value.get_secret_value());
    }
};

template <class Record>
boost::json::value written(const Record& record) {
    return nuvik::value_converter<Record>::template serialize<reveal_secrets>(record);
}

/// The internal notifier over a queue of its own. Tests fire it on their own thread, which
/// stands for the SDK thread.
class notifier_under_test {
public:
    nuvik::internal_notifier& notifier() { return notifier_; }

private:
    std::unique_ptr<nuvik::task_queue> queue_ = nuvik::task_queue::create("rest_tests");
    nuvik::internal_notifier notifier_{*queue_};
};

/// An internal notifier with a handler that keeps a copy of every refused-token event.
class refused_token_recorder : public notifier_under_test {
public:
    refused_token_recorder() {
        ids_.push_back(notifier().add_handler<nuvik::invalid_token_exception>(
            [this](const nuvik::invalid_token_exception& e) { tokens.push_back(e); }));
        ids_.push_back(notifier().add_handler<nuvik::invalid_cat_exception>(
            [this](const nuvik::invalid_cat_exception& e) { cats.push_back(e); }));
    }

    std::size_t events() const { return tokens.size() + cats.size(); }

    std::vector<nuvik::invalid_token_exception> tokens;
    std::vector<nuvik::invalid_cat_exception> cats;

private:
    std::vector<std::unique_ptr<nuvik::notifier_handler_id_t>> ids_;
};

/// The builder chain of a conference as the session factory, a session and a conference set
/// it up.
struct builder_chain {
    builder_chain() {
        root.add_header("Authorization", "Bearer access");
        session.add_header("X-Token", "user-token");
        conference.add_header("X-conf-access-token", "cat");
    }

    nuvik::http_sess root;
    nuvik::http_sess session{nuvik::http::with_parent_tag{}, root};
    nuvik::http_conf conference{session};
    nuvik::http_telemetry telemetry{session};
};

}  // namespace parla_test
