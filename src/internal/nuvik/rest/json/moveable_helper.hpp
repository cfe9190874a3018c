#pragma once

#include <boost/json/value.hpp>

#include <utility>

namespace nuvik {

/// Holds a JSON value produced elsewhere that a record passes through without interpreting it
/// (statistics taken over as they are). Writing the record moves an array or an object out of
/// the helper instead of copying it, although the record is written as const; the helper then
/// holds an empty array or object, so a record that holds one is written once.
template <class T>
class moveable_helper;

template <>
class moveable_helper<boost::json::value> {
public:
    moveable_helper() = default;
    moveable_helper(boost::json::value value) : value_(std::move(value)) {}

    moveable_helper(const moveable_helper&) = default;
    moveable_helper(moveable_helper&&) noexcept = default;
    moveable_helper& operator=(const moveable_helper&) = default;
    moveable_helper& operator=(moveable_helper&&) noexcept = default;
    ~moveable_helper() = default;

    const boost::json::value& get() const noexcept { return value_; }

    /// The held value for a body being written: arrays and objects are moved out, strings and
    /// scalars copied.
    boost::json::value take() const {
        if (boost::json::array* array = value_.if_array()) {
            return boost::json::value(std::move(*array));
        }
        if (boost::json::object* object = value_.if_object()) {
            return boost::json::value(std::move(*object));
        }
        return value_;
    }

private:
    mutable boost::json::value value_;
};

}  // namespace nuvik
