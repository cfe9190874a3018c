/*
 * Fills a request by moving the given strings into it; headers accumulate, while a new body
 * replaces the old one.
 */
#include "internal/nuvik/components/io/request.hpp"

namespace nuvik {

request::request(std::string target, req_method method)
    : target(std::move(target)), method(method) {}

void request::add_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
}

void request::set_body(std::string new_body) {
    body = std::move(new_body);
}

}  // namespace nuvik
