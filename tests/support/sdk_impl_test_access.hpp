#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "internal/async/async_destructible.hpp"
#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/session.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "zarvo/parla/conference_info.hpp"

namespace zarvo::parla {

/// What tests reach inside the library object, named as its friend. Every accessor is for the
/// SDK thread only (run_on with the object's queue).
class sdk_impl_test_access {
public:
    using conference_map =
        std::unordered_map<std::string, nuvik::async_destructible_ptr<nuvik::conference>>;

    /// The open session; empty while none is open.
    static nuvik::async_destructible_ptr<nuvik::session>& session(sdk_impl& impl) {
        return impl.session_;
    }
    /// The conferences the library holds, by conference id.
    static conference_map& conferences(sdk_impl& impl) { return impl.conferences_; }
    /// The current conference; empty while there is none.
    static std::optional<conference_info>& current_conference(sdk_impl& impl) {
        return impl.current_conference_;
    }
};

}  // namespace zarvo::parla
