#pragma once

// The short names the conference object's test files share. They go into the including file's
// own unnamed namespace, where each file kept its copy of them before.

#include <boost/json/value.hpp>

#include <chrono>

#include "session/session_fixture.hpp"
#include "support/queue_helpers.hpp"
#include "support/socket_outcome.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

using namespace std::chrono_literals;
using parla_test::answer_from;
using parla_test::await;
using parla_test::message_of;
using parla_test::outcome;
using parla_test::reply_slot;
using parla_test::run_on;
using parla_test::start_on;
namespace engine = zarvo::parla::internal::testing;
namespace json = boost::json;
namespace zp = zarvo::parla;
using engine::engine_call;

}  // namespace
