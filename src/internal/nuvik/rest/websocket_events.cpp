#include "internal/nuvik/rest/websocket_events.hpp"

#include <boost/json/serialize.hpp>

#include <stdexcept>

#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik::websocket_dispatch {

const boost::json::value& message_type(const boost::json::value& message) {
    const boost::json::object* object = message.if_object();
    if (object == nullptr) {
        throw std::invalid_argument("not an object");
    }
    const boost::json::value* type = object->if_contains("type");
    if (type == nullptr) {
        throw std::out_of_range("out of range");
    }
    return *type;
}

void log_unknown(const boost::json::value& type) {
    NUVIK_LOG_WARNING << "Unknown websocket event: " << boost::json::serialize(type);
}

void log_failure(const std::exception& error, const std::string& text) {
    if (text.find("confToken") != std::string::npos) {
        NUVIK_LOG_ERROR << "Websocket message deserialization error: " << error.what();
    } else {
        NUVIK_LOG_ERROR << "Websocket message deserialization error: " << error.what()
                        << ", event data: " << text;
    }
}

}  // namespace nuvik::websocket_dispatch
