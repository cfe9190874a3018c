#pragma once

#include <boost/json/value.hpp>

#include <string>

#include "internal/nuvik/components/io/request.hpp"
#include "internal/nuvik/components/io/request_factory.hpp"
#include "internal/nuvik/rest/json/converters.hpp"
#include "internal/nuvik/rest/json/text_writer.hpp"

namespace nuvik {

/// Base of the REST request builders (`http_sess`, `http_conf`, `http_telemetry`). A builder only
/// builds: its standing headers, with those of its parents, go into every request it makes, and
/// the caller sends the request through the REST socket and reads the reply (handle_response.hpp).
///
/// Builders form a chain: the session factory's root carries "Authorization", each session's
/// child "X-Token", each conference's grandchild "X-conf-access-token" when one is known. A
/// parent is referenced, so header changes on it reach every request built afterwards; it must
/// outlive its children. Used on the SDK thread only.
class http : public request_factory {
public:
    /// Selects the child constructor.
    struct with_parent_tag {};

    /// A root: no parent, no headers.
    http() = default;
    /// A child of `parent`.
    http(with_parent_tag, const http& parent) : request_factory(&parent) {}

    http(http&&) = default;
    http& operator=(http&&) = default;
    http(const http&) = delete;
    http& operator=(const http&) = delete;
    ~http() = default;

    /// Prints `body` as compact JSON into the request's body and appends "Content-Type"
    /// "application/json" after the headers the builder chain gave it.
    static void set_request_body(request& r, const boost::json::value& body);
    /// The same for a body already written as JSON text.
    static void set_request_body(request& r, std::string text);

    /// The scheme and host of the service, without a trailing "/"; request targets are paths
    /// behind it. While no address is set, the transport's default (`socket::base_url`) is taken
    /// first. Process-wide; read and set on the SDK threads of the library objects.
    static const std::string& base_url();

    /// Sets the service address used from now on. Throws `std::runtime_error`
    /// "Base url already set!" once an address is set, also by a call of `base_url`.
    static void setup_base_url(const std::string& url);

protected:
    /// `r` with `body` written under `Policy` as its JSON body; an enumeration value without
    /// text or a non-finite double throws `zarvo::parla::json_exception` and the request is
    /// dropped. The text is written straight from the record, as the record's JSON value would
    /// print, without building that value first.
    template <class Policy = noop_custom_serializer, class Record>
    static request with_json_body(request r, const Record& body) {
        set_request_body(r, write_json_text<Policy>(body));
        return r;
    }
};

}  // namespace nuvik
