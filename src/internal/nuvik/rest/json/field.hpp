#pragma once

#include <type_traits>
#include <utility>

namespace nuvik {

/// One member of a message record: a value of type `T` that carries its JSON key `Key` (a
/// compile-time string) in its type. A record is a plain aggregate whose data members are
/// fields, in declaration order, with no base class (a plain scalar among them has no key, and
/// the converters skip it):
///
///     struct Candidate {
///         field<std::string, BOOST_METAPARSE_STRING("mid")> mid;
///         field<int, BOOST_METAPARSE_STRING("mline_index")> mline_index;
///         field<std::string, BOOST_METAPARSE_STRING("sdp")> sdp;
///     };
///
/// A field behaves as its value: a field of class type is that class (it derives from it, so
/// `record.name.size()` or `record.participants.push_back(p)` work), a field of a scalar or an
/// enumeration converts to a reference to its value. A default-constructed field is
/// value-initialised. The field adds no member names of its own; `field_value` reaches the
/// value itself and `field_info` its type and key.
template <class T, class Key, class = void>
class field : public T {
public:
    field() : T() {}
    field(const T& value) : T(value) {}
    field(T&& value) : T(std::move(value)) {}

    field(const field&) = default;
    field(field&&) = default;
    field& operator=(const field&) = default;
    field& operator=(field&&) = default;
    ~field() = default;

    using T::operator=;
    field& operator=(const T& value) {
        static_cast<T&>(*this) = value;
        return *this;
    }
    field& operator=(T&& value) {
        static_cast<T&>(*this) = std::move(value);
        return *this;
    }
};

template <class T, class Key>
class field<T, Key, std::enable_if_t<!std::is_class_v<T>>> {
public:
    constexpr field() = default;
    constexpr field(T value) : value_(value) {}

    constexpr operator T&() & noexcept { return value_; }
    constexpr operator const T&() const& noexcept { return value_; }

    constexpr field& operator=(T value) noexcept {
        value_ = value;
        return *this;
    }

private:
    T value_{};
};

template <class Field>
struct field_info;

template <class T, class Key>
struct field_info<field<T, Key>> {
    using value_type = T;
    using key = Key;
};

template <class T>
inline constexpr bool is_field_v = false;

template <class T, class Key>
inline constexpr bool is_field_v<field<T, Key>> = true;

template <class T, class Key>
constexpr T& field_value(field<T, Key>& member) noexcept {
    return member;
}

template <class T, class Key>
constexpr const T& field_value(const field<T, Key>& member) noexcept {
    return member;
}

}  // namespace nuvik
