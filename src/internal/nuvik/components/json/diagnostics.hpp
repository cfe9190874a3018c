#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nuvik::json {

enum class diagnostic_level { warning = 0, error = 1 };

/// One problem met while reading. The text is always a static string, so a message costs two
/// words and nothing is formatted until the root reports.
struct diagnostic_message {
    diagnostic_level level;
    const char* text;
};

/// A message with the path of the scope it was recorded in, built only when reporting.
struct formatted_message {
    diagnostic_level level;
    std::string text;
    std::string path;
};

/// One node of the tree of scopes that mirrors the JSON being read: a member (by key), an array
/// element (by index) or the root.
///
/// A child scope is a local object of the reader of one member or element. When it closes and
/// holds anything, it moves itself into its parent's children; an empty scope just ends, so a
/// clean read allocates nothing. A parent must not move while one of its children is open. The
/// key of a map entry points into the document being read, so the tree must not outlive it.
class diagnostic_scope {
public:
    /// A root: no key, no index, no parent.
    diagnostic_scope() = default;

    static diagnostic_scope member(diagnostic_scope& parent, const char* key) {
        return diagnostic_scope(&parent, key, 0);
    }
    static diagnostic_scope element(diagnostic_scope& parent, std::size_t array_index) {
        return diagnostic_scope(&parent, nullptr, array_index + 1);
    }

    diagnostic_scope(diagnostic_scope&& other) noexcept;
    diagnostic_scope(const diagnostic_scope&) = delete;
    diagnostic_scope& operator=(const diagnostic_scope&) = delete;
    diagnostic_scope& operator=(diagnostic_scope&&) = delete;
    ~diagnostic_scope();

    void add_message(diagnostic_level level, const char* text) {
        messages_.push_back({level, text});
    }
    void add_warning(const char* text) { add_message(diagnostic_level::warning, text); }
    void add_error(const char* text) { add_message(diagnostic_level::error, text); }

    /// Takes a closed scope as the last child; its parent link is cleared.
    void add_child_scope(diagnostic_scope&& child);

    /// Messages of the whole subtree in reporting order (depth first, own messages before the
    /// children's), each with its path relative to this scope's parent.
    std::vector<formatted_message> format_messages_recursive() const;

    /// Prefixes the message's path with this scope's own path component.
    void add_path_component(formatted_message& message) const;

    bool empty() const noexcept { return messages_.empty() && children_.empty(); }
    const diagnostic_scope* parent() const noexcept { return parent_; }
    const char* key() const noexcept { return key_; }
    std::size_t index() const noexcept { return index_; }
    const std::vector<diagnostic_scope>& children() const noexcept { return children_; }
    const std::vector<diagnostic_message>& messages() const noexcept { return messages_; }

private:
    diagnostic_scope(diagnostic_scope* parent, const char* key, std::size_t index)
        : parent_(parent), key_(key), index_(index) {}

    diagnostic_scope* parent_ = nullptr;
    const char* key_ = nullptr;
    std::size_t index_ = 0;  // array index plus one; 0 for members and the root
    std::vector<diagnostic_scope> children_;
    std::vector<diagnostic_message> messages_;
};

/// The root scope of one top-level read.
class verifying_diagnostic_scope : public diagnostic_scope {
public:
    /// Every message of the tree in reporting order, with its full path.
    std::vector<formatted_message> formatted_messages() const;

    /// Logs every message as "JSON problem at <path>: <text>" (errors at error level, warnings
    /// at warning level), then throws `zarvo::parla::json_exception` {text, path} for the first
    /// error. Returns normally when there were only warnings.
    void handle_messages() const;
};

/// The fixed diagnostic texts. Texts that name an enumeration or a literal are formed at compile
/// time from the prefixes in rest/json/composed_texts.hpp.
namespace text {
inline constexpr char null_object[] = "null field, expected object";
inline constexpr char wrong_object[] = "wrong field type, expected object";
inline constexpr char null_boolean[] = "null field, expected boolean";
inline constexpr char wrong_boolean[] = "wrong field type, expected boolean";
inline constexpr char null_integer[] = "null field, expected integer";
inline constexpr char wrong_integer[] = "wrong field type, expected integer";
inline constexpr char null_floating[] = "null field, expected floating point number";
inline constexpr char wrong_floating[] = "wrong field type, expected floating point number";
inline constexpr char wrong_array[] = "wrong field type, expected array";
inline constexpr char null_string[] = "null field, expected string";
inline constexpr char wrong_string[] = "wrong field type, expected string";
// Thrown by the writers: NaN and the infinities have no JSON form.
inline constexpr char unwritable_floating[] =
    "Attempting serializing non-finite floating point number";
}  // namespace text

}  // namespace nuvik::json

namespace nuvik {

/// Throws `zarvo::parla::json_exception` with `message` and an empty context, so its `what()`
/// reads ": " followed by the message. Used by the writers of enumerations and of doubles.
[[noreturn]] void throw_json_exception(const char* message);

}  // namespace nuvik
