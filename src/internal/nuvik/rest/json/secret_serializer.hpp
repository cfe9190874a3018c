#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

#include "internal/nuvik/common/secret.hpp"

namespace nuvik {

/// The writing policy of the request bodies that must carry secrets (the identify and the
/// conference creation bodies): each secret, also inside an optional, is written as its plain
/// value, a string secret as a JSON string and an integer secret as a JSON integer. Every other
/// member is written as under `noop_custom_serializer`, which does not compile for a secret, so
/// a body sends a secret only where its builder chose this policy.
struct secret_serializer {
    static boost::json::value serialize(const secret<std::string>& value) {
        const std::string& text = value.get_secret_value();
        return boost::json::value(boost::json::string_view(text.data(), text.size()));
    }
    static boost::json::value serialize(const secret<int>& value) {
        return boost::json::value(static_cast<std::int64_t>(value.get_secret_value()));
    }
};

}  // namespace nuvik
