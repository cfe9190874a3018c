/*
 * Keeps two maps from a key to a set of refused tokens and matches the headers of a request
 * against them. Adding stores the token before the listeners are called, so a listener that runs
 * `filter` from its callback already sees the new entry. Both removals share one helper, which
 * drops a key together with its last token, so that an empty map means nothing is refused.
 */
#include "internal/nuvik/components/io/request_filter.hpp"

#include <algorithm>

#include "internal/nuvik/common/conference_path.hpp"

namespace nuvik {

namespace {

bool holds(const std::set<request_filter::token>& set, const std::string& value) {
    return set.count(request_filter::token(value)) != 0;
}

}  // namespace

template <class Key>
void request_filter::remove_from(std::map<Key, token_set>& filters, const Key& key,
                                 const token& value) {
    const auto entry = filters.find(key);
    if (entry == filters.end()) {
        return;
    }
    // Tested before the erase below, since an empty value stands for the whole key and not for one
    // member of its set.
    if (value.get_secret_value().empty()) {
        filters.erase(entry);
        return;
    }
    entry->second.erase(value);
    if (entry->second.empty()) {
        filters.erase(entry);
    }
}

void request_filter::add_filter(const token& authorization, const token& x_token) {
    filters_[authorization].insert(x_token);
    // By index: a listener may register another one while it is told.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        listeners_[i]->on_filter_added(authorization, x_token);
    }
}

void request_filter::remove_filter(const token& authorization, const token& x_token) {
    remove_from(filters_, authorization, x_token);
}

void request_filter::add_cat_filter(const std::string& conference_id, const token& cat) {
    cat_filters_[conference_id].insert(cat);
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        listeners_[i]->on_cat_filter_added(cat);
    }
}

void request_filter::remove_cat_filter(const std::string& conference_id, const token& cat) {
    remove_from(cat_filters_, conference_id, cat);
}

void request_filter::add_listener(listener& l) {
    listeners_.push_back(&l);
}

void request_filter::remove_listener(listener& l) {
    const auto found = std::find(listeners_.begin(), listeners_.end(), &l);
    if (found != listeners_.end()) {
        listeners_.erase(found);
    }
}

bool request_filter::filter(const request& r) const {
    if (filters_.empty() && cat_filters_.empty()) {
        return false;
    }
    // The target is parsed only when a conference filter exists; an empty id then also switches
    // off the conference check below.
    const std::string conference_id =
        cat_filters_.empty() ? std::string() : conference_id_from_path(r.target);

    const std::string* authorization = nullptr;
    const std::string* x_token = nullptr;
    const std::string* cat = nullptr;
    for (const auto& [name, value] : r.headers) {
        if (name == "Authorization") {
            authorization = &value;
        } else if (name == "X-Token") {
            x_token = &value;
        } else if (name == "X-conf-access-token") {
            cat = &value;
        } else {
            continue;
        }
        // Stops once no further header can matter: without a conference id, the access token is
        // not waited for.
        if (authorization != nullptr && x_token != nullptr &&
            (cat != nullptr || conference_id.empty())) {
            break;
        }
    }

    if (!conference_id.empty() && cat != nullptr) {
        const auto refused = cat_filters_.find(conference_id);
        // A match here decides alone; a miss still leaves the authorization to be checked.
        if (refused != cat_filters_.end() && holds(refused->second, *cat)) {
            return true;
        }
    }
    if (authorization != nullptr) {
        const auto refused = filters_.find(token(*authorization));
        if (refused != filters_.end()) {
            // A stored empty token also blocks a request that has no "X-Token". With {A: {"x"}}
            // instead, A alone passes and A with "x" is blocked.
            if (refused->second.count(token()) != 0) {
                return true;
            }
            return x_token != nullptr && holds(refused->second, *x_token);
        }
    }
    return false;
}

}  // namespace nuvik
