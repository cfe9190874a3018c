#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "internal/async/mt_raii_solver.hpp"
#include "internal/nuvik/components/io/device_info.hpp"

namespace nuvik {

/// The device reader's platform layer on Linux. The device report names its facts by the
/// system-value names of the platform it was made for ("hw.model", "machdep.cpu.brand_string",
/// "kern.ostype", "kern.osrelease", "hw.memsize"); this layer answers each from its Linux
/// source:
///
/// | name                     | source                                                    |
/// |--------------------------|-----------------------------------------------------------|
/// | hw.model                 | /sys/class/dmi/id/product_name, trailing newline removed  |
/// | machdep.cpu.brand_string | the first "model name" line of /proc/cpuinfo, after ": "  |
/// | kern.ostype              | uname() sysname                                           |
/// | kern.osrelease           | uname() release                                           |
/// | hw.memsize               | sysinfo() totalram × mem_unit, in 64 bits                 |
///
/// The platform name stays "MACOS", which the service knows this library by. Every operation
/// may run on any thread; the reading runs on the device reader's own thread.
class device_reader_platform_linux {
public:
    /// A system value: a text, or a 64-bit number.
    using system_value = std::variant<std::string, std::int64_t>;
    /// Reads one value; nothing when the machine does not have it.
    using system_value_reader = std::function<std::optional<system_value>()>;
    /// Name to reader. A name that is not in the table cannot be read.
    using system_value_table = std::map<std::string, system_value_reader, std::less<>>;

    /// "MACOS".
    static std::string platform_type();

    /// The text of `name`. A value that cannot be read, is not a text, or is 512 bytes or
    /// longer (it would not fit the system's 512-byte buffer with its terminating zero) logs the
    /// warning "Failed to get: " and the name, and gives "".
    static std::string sysctlbyname_to_string(const char* name);

    /// The number of `name`; one that cannot be read or is not a number logs the same warning
    /// and gives 0.
    static std::int64_t sysctlbyname_to_int(const char* name);

    /// Every fact: model, processor, "<type> <release>" (the space kept when a part is
    /// empty), memory ÷ 1024 as a signed division, and the UTC offset.
    static device_info read_device_info();

    /// Resolves `solver` with `read_device_info()`, or fails it with what that threw.
    static void read_platform_info(std::unique_ptr<mt_raii_solver<device_info>> solver);

    /// The offset of local time from UTC now, from localtime_r's tm_gmtoff; when the conversion
    /// fails, `info` keeps offset 0 and an empty text.
    static void read_timezone_offset(device_info& info);

    /// Test seam: the values are read from `table` instead of the machine, process-wide, until
    /// `reset_system_values_for_testing`. Readers are called without the seam's lock held.
    static void set_system_values_for_testing(system_value_table table);
    /// Test seam: the local-time conversion fails while set.
    static void set_local_time_failure_for_testing(bool fail);
    /// Back to the machine's own values and a working conversion.
    static void reset_system_values_for_testing();

    /// The readers of the machine's own values, as the table above gives them.
    static system_value_table linux_system_values();
};

}  // namespace nuvik
