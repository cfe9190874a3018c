#pragma once

#include <boost/json/value.hpp>

#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

#include "internal/nuvik/components/json/diagnostics.hpp"
#include "internal/nuvik/rest/json/scalar_rules.hpp"

namespace nuvik {

/// A sensitive value (a token, a pin code, a push token). It is read only through
/// `get_secret_value`; it cannot be printed, streamed, formatted, hashed, compared for equality
/// or converted, so it cannot reach a log line or a message text by accident. String secrets
/// are ordered, so they can key ordered maps and sets.
template <class T>
class secret {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, int>,
                  "secrets hold a std::string or an int");

public:
    secret() : value_() {}
    explicit secret(const T& value) : value_(value) {}
    explicit secret(T&& value) noexcept : value_(std::move(value)) { value = T(); }

    /// Reads a JSON value as a member of a message: for a string secret a JSON string (null or
    /// missing: warning and empty; another kind: error and empty), for an integer secret a JSON
    /// integer keeping its low 32 bits (null: warning and 0; another kind: error and 0).
    secret(const boost::json::value& value, json::diagnostic_scope& scope);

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

template <>
inline secret<std::string>::secret(const boost::json::value& value, json::diagnostic_scope& scope)
    : value_(json::read_string(value, scope)) {}

template <>
inline secret<int>::secret(const boost::json::value& value, json::diagnostic_scope& scope)
    : value_(json::read_int(value, scope)) {}

}  // namespace nuvik
