#pragma once

#include <cstdlib>

#include "local_service/options.hpp"

namespace parla_bench {

/// Points the library of this process at the local service of `settings`: its test root and the
/// "localhost" address. Call before the first library object is made.
inline void point_library_at(const local_service::options& settings) {
    ::setenv("ZARVO_PARLA_CA_CERT_FILE", local_service::test_ca_file(settings).c_str(), 1);
    ::setenv("ZARVO_PARLA_SERVICE_HOST", "localhost", 1);
}

}  // namespace parla_bench
