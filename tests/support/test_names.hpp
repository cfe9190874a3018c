#pragma once

#include <cctype>
#include <cstddef>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "zarvo/parla/conference_info.hpp"

namespace parla_test {

/// A case's readable name ("join of an unknown id") as a test name GoogleTest accepts
/// ("JoinOfAnUnknownId"): letters and digits only, each word capitalised.
inline std::string camel_case_name(const char* words) {
    std::string name;
    bool upper = true;
    for (const char* c = words; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

/// A conference status as the tests' event logs write it ("joined").
inline const char* conference_status_name(zarvo::parla::conference_status status) {
    constexpr const char* names[] = {"creating", "created", "joining",   "joined",
                                     "leaving",  "left",    "destroyed", "error"};
    const auto index = static_cast<std::size_t>(status);
    return index < std::size(names) ? names[index] : "unknown";
}

}  // namespace parla_test
