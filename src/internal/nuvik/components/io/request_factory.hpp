#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "internal/nuvik/components/io/request.hpp"

namespace nuvik {

/// Standing headers from which requests are made. Factories form a chain from a root down:
/// a request made by a factory carries the root's headers first and the factory's own last, so
/// the nearest factory's value of a header is the one sent. The REST builders derive from it.
class request_factory {
public:
    /// A root.
    request_factory() = default;
    /// Below `parent`, which is not owned and must outlive this factory and its copies.
    explicit request_factory(const request_factory* parent) : parent_(parent) {}

    request_factory(const request_factory&) = default;
    request_factory(request_factory&&) = default;
    request_factory& operator=(const request_factory&) = default;
    request_factory& operator=(request_factory&&) = default;

    /// Sets this factory's header, replacing its value when the exact name is already held.
    void add_header(std::string name, std::string value);
    /// Removes this factory's header of that exact name; a parent's stays.
    void del_header(const std::string& name);
    /// This factory's own value of that exact name; parents are not searched.
    std::optional<std::string> find_header(const std::string& name) const;

    /// Appends the chain's headers to `r`, the root's first.
    void add_headers_to_request(request& r) const;
    /// A request with that target and method and the chain's headers.
    request make_req(std::string target, request::req_method method) const;

    const request_factory* parent() const { return parent_; }

private:
    std::unordered_map<std::string, std::string> headers_;
    const request_factory* parent_ = nullptr;
};

}  // namespace nuvik
