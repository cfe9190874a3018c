#pragma once

#include <filesystem>
#include <string>

#include "zarvo/parla/media_engine_data.hpp"

namespace nuvik {

/// Finds the media engine's noise-reduction plug-in and its model file beside the library's own
/// file: the plug-in named after the library with its stem "zarvo_parla_sdk" replaced by
/// "hmdnr" (libzarvo_parla_sdk.so.2 gives libhmdnr.so), the model "model.dnr".
class assets_locator {
public:
    /// Where the two files would be for a library file at `own_file`, by name alone.
    struct candidates {
        /// The plug-in's path; "next to: " and `own_file` when its name lacks the stem.
        std::string library;
        /// The model's path; empty when the name lacks the stem.
        std::string model;
    };

    /// The plug-in paths for this library's own file (or the one a test named through
    /// assets_locator_hook.hpp), as `locate_dnr_files` finds them. Throws Boost.DLL's error when
    /// the dynamic loader does not know the library's file.
    static zarvo::parla::internal::dnr_paths get_dnr_files_paths();

    /// Both paths when the plug-in and the model exist beside `own_file` (logged at debug
    /// level), else both empty (logged as a warning). Asks the file system at most twice;
    /// throws `std::filesystem::filesystem_error` when a query fails for another reason
    /// than a missing file.
    static zarvo::parla::internal::dnr_paths locate_dnr_files(
        const std::filesystem::path& own_file);

    /// The naming rule alone: no file-system access. The last occurrence of the stem is
    /// replaced up to the ".so" that follows it in the file name, the version after ".so"
    /// being dropped; without ".so", up to the path's last dot, or to the end when that dot
    /// lies before the stem or there is none.
    static candidates dnr_candidates(const std::filesystem::path& own_file);
};

}  // namespace nuvik
