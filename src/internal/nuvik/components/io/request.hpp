#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nuvik {

/// Header entries in the order they were added; a name may stand more than once.
using header_list = std::vector<std::pair<std::string, std::string>>;

/// One REST request as the builders make it and the HTTPS socket sends it. Moved along its way,
/// never copied.
class request {
public:
    enum class req_method { GET = 0, POST = 1, DELETE = 2, PUT = 3 };

    /// That target and method, no body and no headers.
    request(std::string target, req_method method);

    request(request&&) noexcept = default;
    request& operator=(request&&) noexcept = default;
    request(const request&) = delete;
    request& operator=(const request&) = delete;

    /// Appends the entry; an earlier entry of the same name stays.
    void add_header(std::string name, std::string value);
    void set_body(std::string new_body);

    /// Path and query.
    std::string target;
    req_method method;
    /// Empty when there is none.
    std::string body;
    header_list headers;
};

}  // namespace nuvik
