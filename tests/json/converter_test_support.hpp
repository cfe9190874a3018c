#pragma once

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "zarvo/parla/exception.hpp"

namespace parla_test {

/// "E <path>: <text>" for errors, "W <path>: <text>" for warnings.
inline std::vector<std::string> describe(
    const std::vector<nuvik::json::formatted_message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        out.push_back((m.level == nuvik::json::diagnostic_level::error ? "E " : "W ") + m.path +
                      ": " + m.text);
    }
    return out;
}

template <class Record>
struct read_outcome {
    Record record;
    std::vector<std::string> messages;
};

/// Reads `text` as a nested value, so that the diagnostics can be looked at instead of thrown.
template <class Record>
read_outcome<Record> read_quietly(const std::string& text) {
    // Map-entry scopes point at keys inside the document: it must outlive the formatting.
    const boost::json::value document = nuvik::json_parse(text);
    nuvik::json::verifying_diagnostic_scope root;
    Record record = nuvik::value_converter<Record>::deserialize(document, root);
    return {std::move(record), describe(root.formatted_messages())};
}

template <class Record, class Policy = nuvik::noop_custom_serializer>
std::string write_text(const Record& record) {
    return boost::json::serialize(
        nuvik::value_converter<Record>::template serialize<Policy>(record));
}

/// The `json_exception` that `action` throws; a test failure when it throws none.
template <class Action>
zarvo::parla::json_exception thrown_json_exception(Action&& action) {
    try {
        action();
    } catch (const zarvo::parla::json_exception& e) {
        return e;
    }
    ADD_FAILURE() << "no json_exception";
    return zarvo::parla::json_exception("", "");
}

}  // namespace parla_test
