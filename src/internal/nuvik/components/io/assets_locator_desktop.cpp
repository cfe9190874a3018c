#include "internal/nuvik/components/io/assets_locator_desktop.hpp"

// Boost.DLL on std::filesystem (BOOST_DLL_USE_STD_FS, set for the whole library), so that no
// Boost.Filesystem is linked.
#include <boost/dll/runtime_symbol_info.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "internal/nuvik/components/io/assets_locator_hook.hpp"
#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik {

namespace {

constexpr std::string_view kStem = "zarvo_parla_sdk";
constexpr std::string_view kPlugInStem = "hmdnr";
constexpr std::string_view kSharedObject = ".so";
constexpr const char* kModelFile = "model.dnr";

/// Where ".so" starts in the file name of `path`, at or after `from`, as the whole extension
/// or followed by a version ("libx.so", "libx.so.2"); npos when there is none.
std::size_t shared_object_suffix(std::string_view path, std::size_t from) {
    const std::size_t slash = path.rfind('/');
    std::size_t at = std::max(from, slash == std::string_view::npos ? 0 : slash + 1);
    while ((at = path.find(kSharedObject, at)) != std::string_view::npos) {
        const std::size_t after = at + kSharedObject.size();
        if (after == path.size() || path[after] == '.') {
            return at;
        }
        ++at;
    }
    return std::string_view::npos;
}

}  // namespace

assets_locator::candidates assets_locator::dnr_candidates(const std::filesystem::path& own_file) {
    const std::string own = own_file.string();
    const std::size_t stem = own.rfind(kStem);
    if (stem == std::string::npos) {
        return {"next to: " + own, {}};
    }
    std::string library = own.substr(0, stem);
    library += kPlugInStem;
    // Linux libraries carry their version after ".so"; the plug-in is found by its plain name.
    if (shared_object_suffix(own, stem) != std::string::npos) {
        library += kSharedObject;
    } else {
        const std::size_t dot = own.rfind('.');
        if (dot != std::string::npos && dot > stem) {
            library += own.substr(dot);
        }
    }
    return {library, (own_file.parent_path() / kModelFile).string()};
}

zarvo::parla::internal::dnr_paths assets_locator::locate_dnr_files(
    const std::filesystem::path& own_file) {
    candidates found = dnr_candidates(own_file);
    if (!found.model.empty() && std::filesystem::exists(found.library) &&
        std::filesystem::exists(found.model)) {
        NUVIK_LOG_DEBUG << "DNR library (" << found.library << ") and its model file ("
                        << found.model << ") loaded";
        return {std::move(found.library), std::move(found.model)};
    }
    NUVIK_LOG_WARNING << "Could not find DNR library (" << found.library << ") or its model file ("
                      << found.model << "). Running without DNR.";
    return {};
}

zarvo::parla::internal::dnr_paths assets_locator::get_dnr_files_paths() {
    if (const std::optional<std::filesystem::path> chosen = assets_locator_hook::own_file()) {
        return locate_dnr_files(*chosen);
    }
    return locate_dnr_files(boost::dll::symbol_location(get_dnr_files_paths));
}

}  // namespace nuvik
