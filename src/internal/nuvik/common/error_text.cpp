/*
 * Rethrows the stored exception, because only a catch clause can reach the object behind an
 * exception_ptr.
 */
#include "internal/nuvik/common/error_text.hpp"

namespace nuvik {

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace nuvik
