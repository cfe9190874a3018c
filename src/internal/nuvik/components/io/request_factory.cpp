/*
 * Keeps one header map per factory and, when a request is made, climbs the parent chain
 * recursively so that ancestors' headers are appended first.
 */
#include "internal/nuvik/components/io/request_factory.hpp"

namespace nuvik {

void request_factory::add_header(std::string name, std::string value) {
    headers_.insert_or_assign(std::move(name), std::move(value));
}

void request_factory::del_header(const std::string& name) {
    headers_.erase(name);
}

std::optional<std::string> request_factory::find_header(const std::string& name) const {
    const auto found = headers_.find(name);
    if (found == headers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void request_factory::add_headers_to_request(request& r) const {
    if (parent_ != nullptr) {
        parent_->add_headers_to_request(r);
    }
    // The map is unordered, so only the order between factories is fixed. A name the parent also
    // holds is appended a second time, not replaced.
    for (const auto& [name, value] : headers_) {
        r.add_header(name, value);
    }
}

request request_factory::make_req(std::string target, request::req_method method) const {
    request made(std::move(target), method);
    add_headers_to_request(made);
    return made;
}

}  // namespace nuvik
