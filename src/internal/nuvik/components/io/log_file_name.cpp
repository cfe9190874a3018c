#include "internal/nuvik/components/io/log_file_name.hpp"

namespace nuvik {

std::string log_file_name::calc_filename(const std::string& path_pattern, const std::tm& now) {
    const std::size_t slash = path_pattern.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // One extra character tells an empty expansion apart from a buffer that is too small.
    const std::string pattern = path_pattern.substr(name_start) + ' ';
    std::string name(64, '\0');
    for (;;) {
        const std::size_t count = std::strftime(name.data(), name.size(), pattern.c_str(), &now);
        if (count != 0) {
            name.resize(count - 1);
            break;
        }
        name.resize(name.size() * 2);
    }
    return path_pattern.substr(0, name_start) + name;
}

}  // namespace nuvik
