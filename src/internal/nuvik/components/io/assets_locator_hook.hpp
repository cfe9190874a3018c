#pragma once

#include <filesystem>
#include <optional>

/// A test seam for the noise-reduction plug-in's search: a test names the file that stands for
/// the library's own, before the media factory (or the library object around it) is created, so
/// that the search runs beside a directory the test made. Any thread may use it.
namespace nuvik::assets_locator_hook {

/// The searches from now on look beside `own_file` instead of the library's file.
void set(std::filesystem::path own_file);

/// Back to the library's own file.
void clear();

/// The file the next search looks beside; nothing while it is the library's own.
std::optional<std::filesystem::path> own_file();

}  // namespace nuvik::assets_locator_hook
