#pragma once

#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

namespace nuvik {

/// A sensitive value (a token, a pin code, a push token). It is read only through
/// `get_secret_value`; it cannot be printed, streamed, formatted, hashed, compared for equality
/// or converted, so it cannot reach a log line or a message text by accident. String secrets
/// are ordered, so they can key ordered maps and sets.
///
/// A plain value type, so that the transport (the request filter) and the protocol can both
/// hold one; the JSON converters read it as its held type and write it only under a policy that
/// converts it (rest/json/secret_serializer.hpp).
template <class T>
class secret {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, int>,
                  "secrets hold a std::string or an int");

public:
    using held_type = T;

    secret() : value_() {}
    explicit secret(const T& value) : value_(value) {}
    explicit secret(T&& value) noexcept : value_(std::move(value)) { value = T(); }

    secret(const secret&) = default;
    secret& operator=(const secret&) = default;
    secret(secret&& other) noexcept : value_(std::move(other.value_)) { other.clear(); }
    secret& operator=(secret&& other) noexcept {
        if (this != &other) {
            value_ = std::move(other.value_);
            other.clear();
        }
        return *this;
    }
    ~secret() = default;

    const T& get_secret_value() const noexcept { return value_; }

    template <class U = T, class = std::enable_if_t<std::is_same_v<U, std::string>>>
    friend bool operator<(const secret& left, const secret& right) noexcept {
        return left.value_ < right.value_;
    }

private:
    void clear() noexcept { value_ = T(); }

    T value_;
};

/// Printing a secret does not compile.
template <class T>
std::ostream& operator<<(std::ostream&, const secret<T>&) = delete;

}  // namespace nuvik
