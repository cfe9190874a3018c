#pragma once

#include <cstdint>
#include <string>

#include "internal/nuvik/components/io/request.hpp"

namespace nuvik {

/// The reply to one request, whatever its status, as the HTTPS socket delivers it once it has
/// been read completely. It carries the headers and the target of the request it answers (not
/// the reply's own fields), so that the reply handling can tell which tokens and which
/// conference a refused call carried.
struct response {
    response(std::string body, std::int32_t status, header_list&& headers, std::string&& target)
        : body(std::move(body)),
          status(status),
          headers(std::move(headers)),
          target(std::move(target)) {}

    response(response&&) noexcept = default;
    response& operator=(response&&) noexcept = default;
    response(const response&) = delete;
    response& operator=(const response&) = delete;

    std::string body;
    /// As received; no range is enforced.
    std::int32_t status;
    /// The request's entries.
    header_list headers;
    /// The request's target.
    std::string target;
};

}  // namespace nuvik
