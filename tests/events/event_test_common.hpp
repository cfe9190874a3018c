#pragma once

// The short names the event handler test files share. They go into the including file's own
// unnamed namespace, where each file kept its copy of them before.

#include <memory>
#include <string>
#include <vector>

#include "events/event_test_support.hpp"
#include "zarvo/parla/event_handler_connection.hpp"

namespace {

using namespace zarvo::parla;
using parla_test::call_log;
using parla_test::connected;
using Calls = std::vector<std::string>;
using connection_ptr = std::unique_ptr<event_handler_connection>;

}  // namespace
