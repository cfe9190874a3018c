/*
 * Turns the tree of scopes left by a read into a flat list of problems with paths, logs them and
 * throws for the first error. Scopes join the tree from the inside out: each one that closes with
 * content moves into its parent, so the root is complete only once its children have ended, and
 * reporting must wait until then. Paths are built while the recursion returns, each level putting
 * its own component in front.
 */
#include "internal/nuvik/components/json/diagnostics.hpp"

#include <optional>
#include <utility>

#include "internal/nuvik/components/io/logger.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik::json {

namespace {

// Every JSON problem is logged with this one source line, whatever the layout of this file, so
// that log filters and the service's log tooling can match the lines by their origin.
constexpr int kProblemLogLine = 74;

void log_problem(const formatted_message& message) {
    const auto level = message.level == diagnostic_level::error ? logger::log_level::error
                                                                : logger::log_level::warning;
    logger(level, __FILE__, kProblemLogLine)
        << "JSON problem at " << message.path << ": " << message.text;
}

}  // namespace

// The source loses its parent link, so its destructor won't add the emptied scope to the parent a
// second time.
diagnostic_scope::diagnostic_scope(diagnostic_scope&& other) noexcept
    : parent_(std::exchange(other.parent_, nullptr)),
      key_(other.key_),
      index_(other.index_),
      children_(std::move(other.children_)),
      messages_(std::move(other.messages_)) {}

diagnostic_scope::~diagnostic_scope() {
    if (parent_ == nullptr || empty()) {
        return;
    }
    try {
        parent_->add_child_scope(std::move(*this));
    } catch (...) {
        // Out of memory while closing: the scope's messages are lost, the read goes on.
    }
}

void diagnostic_scope::add_child_scope(diagnostic_scope&& child) {
    // Cleared before the push, so a stored scope never tries to join a parent again when the
    // vector destroys it.
    child.parent_ = nullptr;
    children_.push_back(std::move(child));
}

void diagnostic_scope::add_path_component(formatted_message& message) const {
    std::string component;
    if (key_ != nullptr) {
        component = key_;
    } else if (index_ != 0) {
        // The stored index is one higher than the array's: element 0 holds 1 and gives "[0]".
        component = "[" + std::to_string(index_ - 1) + "]";
    } else {
        return;
    }
    // A dot goes only before a key: "a" in front of "b" gives "a.b", in front of "[2]" gives
    // "a[2]".
    if (!message.path.empty() && message.path.front() != '[') {
        component += '.';
    }
    message.path.insert(0, component);
}

std::vector<formatted_message> diagnostic_scope::format_messages_recursive() const {
    std::vector<formatted_message> out;
    for (const diagnostic_scope& child : children_) {
        for (const diagnostic_message& message : child.messages_) {
            formatted_message formatted{message.level, message.text, {}};
            child.add_path_component(formatted);
            out.push_back(std::move(formatted));
        }
        if (!child.children_.empty()) {
            std::vector<formatted_message> nested = child.format_messages_recursive();
            out.insert(out.end(), std::make_move_iterator(nested.begin()),
                       std::make_move_iterator(nested.end()));
        }
    }
    // Nested messages already carry the child's component from their own call, so each level is
    // added once: "x" becomes "[2].x", then "list[2].x".
    for (formatted_message& message : out) {
        add_path_component(message);
    }
    return out;
}

std::vector<formatted_message> verifying_diagnostic_scope::formatted_messages() const {
    std::vector<formatted_message> out;
    // The recursion starts at the children, so the root's own messages are added here, with an
    // empty path.
    for (const diagnostic_message& message : messages()) {
        out.push_back({message.level, message.text, {}});
    }
    std::vector<formatted_message> nested = format_messages_recursive();
    out.insert(out.end(), std::make_move_iterator(nested.begin()),
               std::make_move_iterator(nested.end()));
    return out;
}

void verifying_diagnostic_scope::handle_messages() const {
    std::vector<formatted_message> all = formatted_messages();
    std::optional<formatted_message> first_error;
    for (formatted_message& message : all) {
        // Logged before the move below empties the message.
        log_problem(message);
        if (message.level == diagnostic_level::error && !first_error) {
            first_error = std::move(message);
        }
    }
    // Thrown only after the loop, so problems behind the first error are logged too.
    if (first_error) {
        throw zarvo::parla::json_exception(std::move(first_error->text),
                                           std::move(first_error->path));
    }
}

}  // namespace nuvik::json

namespace nuvik {

void throw_json_exception(const char* message) {
    throw zarvo::parla::json_exception(message, std::string());
}

}  // namespace nuvik
