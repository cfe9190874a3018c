#pragma once

namespace nuvik {

/// Identifies one registration on a notifier; only its address matters and it is never
/// dereferenced. A public registration owns a heap object of its own; an owner registration
/// uses the owner's address.
struct notifier_handler_id_t {};

/// The id of the registrations of `owner`. Pass the same pointer type when registering and when
/// removing: the address is the id.
template <class Owner>
notifier_handler_id_t* handler_id_of(Owner* owner) noexcept {
    return static_cast<notifier_handler_id_t*>(const_cast<void*>(static_cast<const void*>(owner)));
}

}  // namespace nuvik
