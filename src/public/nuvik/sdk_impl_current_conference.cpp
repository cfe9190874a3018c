// The lookups of the current conference that the in-call operations start with.
#include "internal/nuvik/components/conference.hpp"
#include "public/nuvik/sdk_impl.hpp"
#include "zarvo/parla/exception.hpp"

namespace zarvo::parla {

// Answers from `current_conference_` alone, without consulting `conferences_`; having no current
// conference gives false, not an exception.
bool sdk_impl::current_conference_joined() const noexcept {
    return current_conference_ && current_conference_->status == conference_status::joined;
}

nuvik::conference& sdk_impl::get_joined_conference() const {
    if (!current_conference_) {
        throw conference_exception("Conference does not exist!");
    }
    // The status is kept apart from the object, so the id may have no entry here, or a null one.
    // The reference returned below is to the object the map owns.
    const auto found = conferences_.find(current_conference_->id);
    if (found == conferences_.end() || !found->second) {
        throw conference_exception("Conference does not exist!");
    }
    if (current_conference_->status != conference_status::joined) {
        throw conference_exception("Conference is not active!");
    }
    return *found->second;
}

}  // namespace zarvo::parla
