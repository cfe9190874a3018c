#pragma once

#include <string>

#include "zarvo/parla/exception.hpp"

namespace nuvik {

/// A conference step that needs the conference's media found none; never reported to the
/// service.
class media_error : public zarvo::parla::conference_exception {
public:
    explicit media_error(const std::string& message) : conference_exception(message) {}
};

}  // namespace nuvik
