#include "zarvo/parla/refresh_token.hpp"

namespace zarvo::parla {

// Out of line so that the library owns the interface's virtual table and type information.
refresh_token::~refresh_token() = default;

}  // namespace zarvo::parla
