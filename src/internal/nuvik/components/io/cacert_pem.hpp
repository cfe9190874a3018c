#pragma once

#include <cstdint>

namespace nuvik {

/// The built-in trust store: the PEM text of the public roots the service's certificates chain
/// to, ISRG Root X1 then DigiCert Global Root CA. Embedded by the build from ca_bundle/.
extern const unsigned char cacert_pem[];
extern const std::uint32_t cacert_pem_len;

}  // namespace nuvik
