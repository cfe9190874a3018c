#include "zarvo/parla/event_handler_connection.hpp"

namespace zarvo::parla {

// Out of line so that the library owns the interface's virtual table and type information.
event_handler_connection::~event_handler_connection() = default;

}  // namespace zarvo::parla
