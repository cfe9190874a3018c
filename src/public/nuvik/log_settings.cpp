#include "internal/nuvik/components/io/logger.hpp"
#include "zarvo/parla/sdk.hpp"

namespace zarvo::parla {

void sdk::set_log_settings(const log_settings& settings) {
    // Honoured once per process, even when that first call fails on its directory.
    static bool called = false;
    if (called) {
        return;
    }
    called = true;
    nuvik::logger::apply_settings(settings.sdk_log_level, settings.media_log_level,
                                  settings.log_dir);
}

}  // namespace zarvo::parla
