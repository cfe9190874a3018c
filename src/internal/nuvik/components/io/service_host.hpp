#pragma once

#include <string>
#include <string_view>

namespace nuvik {

/// True for a non-empty text of letters, digits, '-' and '.' only.
bool is_valid_host_name(std::string_view text);

/// The service's host: `configured` (the value of ZARVO_PARLA_SERVICE_HOST, may be null) when
/// it is a valid host name, else `built_in`. An empty value counts as unset; any other invalid
/// value is ignored with a warning.
std::string choose_service_host(const char* configured, std::string_view built_in);

}  // namespace nuvik
