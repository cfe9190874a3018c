#pragma once

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/json/text_writer.hpp"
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

/// The text of `record` as the request builders write it, straight from the record; a test
/// failure where it differs from the printed JSON value of the record, or where only one of
/// the two refuses the record. Pass-through values are taken out of `record`, as by a builder.
template <class Record, class Policy = nuvik::noop_custom_serializer>
std::string write_text(const Record& record) {
    // A copy for the value, since writing takes pass-through values out of the record.
    const Record copy = record;
    std::string printed;
    try {
        printed = boost::json::serialize(
            nuvik::value_converter<Record>::template serialize<Policy>(copy));
    } catch (const zarvo::parla::json_exception& refused) {
        const zarvo::parla::json_exception direct =
            thrown_json_exception([&] { nuvik::write_json_text<Policy>(record); });
        EXPECT_STREQ(direct.what(), refused.what());
        EXPECT_EQ(direct.context(), refused.context());
        throw;
    }
    std::string written = nuvik::write_json_text<Policy>(record);
    EXPECT_EQ(written, printed) << "the text written from the record is not its printed value";
    return written;
}

}  // namespace parla_test
