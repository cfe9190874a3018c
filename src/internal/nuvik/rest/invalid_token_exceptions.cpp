/*
 * Fills the two token refusals that handle_response.cpp fires and throws, fixing the status and
 * error code each one stands for.
 */
#include "internal/nuvik/rest/invalid_token_exceptions.hpp"

#include <utility>

namespace nuvik {

// The pair 401 and 89 repeats the condition tested in handle_error_response; the two places must
// change together.
invalid_token_exception::invalid_token_exception(const std::string& reason,
                                                 const std::string& description,
                                                 const secret<std::string>& authorization,
                                                 const secret<std::string>& x_token)
    : zarvo::parla::invalid_token_exception(401, 89, reason, description),
      authorization_(authorization),
      x_token_(x_token) {}

invalid_token_exception::~invalid_token_exception() = default;

// The id is copied into a string of its own, so the exception stays valid after the viewed text is
// gone.
invalid_cat_exception::invalid_cat_exception(const std::string& reason,
                                             const std::string& description,
                                             std::string_view conference_id,
                                             secret<std::string>&& conference_access_token)
    : zarvo::parla::invalid_token_exception(403, 111, reason, description),
      conference_access_token_(std::move(conference_access_token)),
      conference_id_(conference_id) {}

invalid_cat_exception::~invalid_cat_exception() = default;

}  // namespace nuvik
