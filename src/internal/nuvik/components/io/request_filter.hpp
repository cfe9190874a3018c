#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/nuvik/common/secret.hpp"
#include "internal/nuvik/components/io/request.hpp"

namespace nuvik {

/// The tokens the service has refused, so that requests still carrying them are failed without
/// being sent. Access-token filters are keyed by a whole "Authorization" value and narrowed by
/// "X-Token" values (an empty one blocks that "Authorization" whatever the "X-Token");
/// conference-access-token filters are keyed by conference id and hold "X-conf-access-token"
/// values. Values are compared whole and exactly. Used on the SDK thread only; one per session
/// factory.
class request_filter {
public:
    using token = secret<std::string>;

    /// Told of every added filter, synchronously, in registration order.
    class listener {
    public:
        virtual void on_filter_added(const token& authorization, const token& x_token) = 0;
        virtual void on_cat_filter_added(const token& cat) = 0;
        virtual ~listener() = default;
    };

    request_filter() = default;
    request_filter(const request_filter&) = delete;
    request_filter& operator=(const request_filter&) = delete;

    /// Blocks `x_token` with `authorization`, then tells every listener, also when the pair was
    /// there already.
    void add_filter(const token& authorization, const token& x_token);
    /// Unblocks `x_token` with `authorization`; an empty `x_token` drops every filter of that
    /// `authorization`. Listeners are not told.
    void remove_filter(const token& authorization, const token& x_token);
    /// Blocks `cat` on the calls of `conference_id`, then tells every listener, also when it was
    /// there already.
    void add_cat_filter(const std::string& conference_id, const token& cat);
    /// Unblocks `cat` for `conference_id`; an empty `cat` drops every filter of the conference.
    void remove_cat_filter(const std::string& conference_id, const token& cat);

    /// `l` is not owned and must be removed before it goes.
    void add_listener(listener& l);
    /// Removes the first registration of `l`, if any.
    void remove_listener(listener& l);

    /// True when `r` carries a refused token: an "X-conf-access-token" refused for the
    /// conference its target names (the decoded id), or an "Authorization" refused with any
    /// "X-Token" or with the one it carries.
    bool filter(const request& r) const;

private:
    using token_set = std::set<token>;

    template <class Key>
    static void remove_from(std::map<Key, token_set>& filters, const Key& key, const token& value);

    std::map<token, token_set> filters_;
    std::map<std::string, token_set> cat_filters_;
    std::vector<listener*> listeners_;
};

}  // namespace nuvik
