#pragma once

#include <cstddef>
#include <optional>

#include "internal/async/task.hpp"
#include "internal/nuvik/media/system_permissions.hpp"

/// A test seam in place of the platform's capture permissions: per device kind, a test sets
/// the authorization status the platform step sees and, for status 0 ("not determined"), how
/// the prompt answers. Cleared, the platform answers for itself. Any thread may use it; it
/// counts the platform asks per kind either way.
namespace nuvik::system_permissions_hook {

using permissions = system_permissions::permissions;

/// How a prompt (status 0) answers.
enum class prompt_answer {
    grant,   ///< granted at once, on the media thread
    refuse,  ///< refused at once, on the media thread
    later,   ///< held until `answer_prompt`, which answers on the calling thread
    never,   ///< held, never answered, dropped by `clear`
};

/// From now on the platform step for `kind` sees `status`, any value; for status 0 the prompt
/// answers as `answer`.
void set(permissions kind, int status, prompt_answer answer = prompt_answer::grant);

/// Back to the platform's own answers; held prompts are dropped unanswered and the counts
/// start again from 0.
void clear();

/// How often the platform was asked for `kind` since the last `clear`.
int asks(permissions kind);

/// The prompts for `kind` held with `later` that have not been answered.
std::size_t held_prompts(permissions kind);

/// Answers the oldest held `later` prompt for `kind` on the calling thread; false when none
/// is held.
bool answer_prompt(permissions kind, bool granted);

// The platform step's side.

/// Counts one ask for `kind` and returns the status set for it, or nothing when none is set.
std::optional<int> authorization_status(permissions kind);

/// Shows the prompt for `kind`: `completion` receives the answer as the prompt was set to give
/// it, or is held.
void request_access(permissions kind, comm::Task<void(bool)>&& completion);

}  // namespace nuvik::system_permissions_hook
