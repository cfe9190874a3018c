#pragma once

#include <ctime>
#include <string>

namespace nuvik {

/// Names the daily log files (the file-name calculator of spdlog's daily sink). Only the part
/// after the last '/' is a strftime pattern; the directory in front is kept as it is, so a
/// directory holding '%', '{' or '}' still names the file it should.
struct log_file_name {
    static std::string calc_filename(const std::string& path_pattern, const std::tm& now);
};

}  // namespace nuvik
