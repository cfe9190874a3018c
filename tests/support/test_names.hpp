#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace parla_test
