#include "internal/nuvik/rest/http.hpp"

#include <boost/json/serialize.hpp>

#include <mutex>
#include <stdexcept>

#include "internal/nuvik/components/io/socket.hpp"

namespace nuvik {

namespace {

// Empty until the first use or an explicit setting; lives as long as the library is loaded.
// Library objects initialise on SDK threads of their own, side by side; once set, the address
// never changes, so the reference handed out stays valid without the lock.
std::string service_base_url;
std::mutex service_base_url_mutex;

}  // namespace

void http::set_request_body(request& r, const boost::json::value& body) {
    set_request_body(r, boost::json::serialize(body));
}

void http::set_request_body(request& r, std::string text) {
    r.add_header("Content-Type", "application/json");
    r.set_body(std::move(text));
}

const std::string& http::base_url() {
    const std::lock_guard<std::mutex> lock(service_base_url_mutex);
    if (service_base_url.empty()) {
        service_base_url = socket::base_url();
    }
    return service_base_url;
}

void http::setup_base_url(const std::string& url) {
    const std::lock_guard<std::mutex> lock(service_base_url_mutex);
    if (!service_base_url.empty()) {
        throw std::runtime_error("Base url already set!");
    }
    service_base_url = url;
}

}  // namespace nuvik
