/*
 * Reads machine facts through a table that maps a value name to a reader function. A lookup takes
 * the table set for tests or, without one, the machine's own, calls the reader, and passes the
 * result to the text or number accessor, which turns a missing, mistyped or oversized value into a
 * logged warning and an empty default. The device report is put together from these accessors plus
 * the local time offset, so one unreadable fact leaves the others intact. The test table and the
 * time failure flag are shared by the whole process behind one mutex.
 */
#include "internal/nuvik/components/io/device_reader_platform_linux.hpp"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>

#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik {

namespace {

/// The largest text the system's 512-byte buffer holds, with its terminating zero.
constexpr std::size_t max_text_size = 511;

std::optional<device_reader_platform_linux::system_value> product_name() {
    std::ifstream file("/sys/class/dmi/id/product_name", std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Bounded: anything that does not fit the buffer fails anyway.
    std::string text(max_text_size + 2, '\0');
    // Reaching the end of the file before the buffer is full sets the fail bit, which is normal
    // here, so only bad() counts as an error. A text of 511 characters plus its newline still fits
    // the 513 bytes and passes once the newline is dropped; a longer one stays above 511 and is
    // refused by the text accessor.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::optional<device_reader_platform_linux::system_value> cpu_brand() {
    std::ifstream file("/proc/cpuinfo");
    constexpr std::string_view label = "model name";
    constexpr std::string_view separator = ": ";
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, label.size(), label) != 0) {
            continue;
        }
        // The label is followed by padding before the colon, so the separator is searched for
        // instead of assumed at a fixed place: "model name\t: Foo 3" gives "Foo 3".
        const std::size_t at = line.find(separator);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return line.substr(at + separator.size());
    }
    return std::nullopt;
}

std::optional<device_reader_platform_linux::system_value> kernel_name(bool release) {
    utsname names{};
    if (uname(&names) != 0) {
        return std::nullopt;
    }
    return std::string(release ? names.release : names.sysname);
}

std::optional<device_reader_platform_linux::system_value> kernel_type() {
    return kernel_name(false);
}

std::optional<device_reader_platform_linux::system_value> kernel_release() {
    return kernel_name(true);
}

std::optional<device_reader_platform_linux::system_value> memory_size() {
    struct sysinfo facts {};
    if (sysinfo(&facts) != 0) {
        return std::nullopt;
    }
    // The total is counted in units of mem_unit bytes and is widened before the multiplication, so
    // a 32-bit long cannot overflow: 4194304 units of 4096 bytes give 17179869184.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(facts.totalram) * facts.mem_unit);
}

// The test overrides, read and written only with the mutex held; an empty table means the
// machine's own readers are used.
struct seam_state {
    std::mutex mutex;
    std::optional<device_reader_platform_linux::system_value_table> table;
    bool local_time_fails = false;
};

seam_state& seam() {
    static seam_state instance;
    return instance;
}

const device_reader_platform_linux::system_value_table& machine_values() {
    // Built on first use and never changed afterwards.
    static const device_reader_platform_linux::system_value_table table =
        device_reader_platform_linux::linux_system_values();
    return table;
}

/// The value of `name`, from the test table when one is set.
std::optional<device_reader_platform_linux::system_value> read_value(std::string_view name) {
    // The reader is copied out under the lock and called after its release. Replacing the table
    // meanwhile therefore cannot destroy a function that is running, and a slow reader does not
    // hold up other threads.
    device_reader_platform_linux::system_value_reader reader;
    {
        seam_state& state = seam();
        const std::lock_guard<std::mutex> lock(state.mutex);
        const auto& table = state.table ? *state.table : machine_values();
        if (const auto found = table.find(name); found != table.end()) {
            reader = found->second;
        }
    }
    // Covers a name missing from the table as well as an entry holding an empty function, whose
    // call would throw.
    if (!reader) {
        return std::nullopt;
    }
    return reader();
}

void warn_unreadable(const char* name) {
    NUVIK_LOG_WARNING << "Failed to get: " << name;
}

bool local_time_fails() {
    seam_state& state = seam();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.local_time_fails;
}

}  // namespace

std::string device_reader_platform_linux::platform_type() {
    return "MACOS";
}

std::string device_reader_platform_linux::sysctlbyname_to_string(const char* name) {
    std::optional<system_value> value = read_value(name);
    // The lookup by type gives null when the value holds a number, so a wrong type ends in the
    // same warning as a missing value.
    std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
    if (text == nullptr || text->size() > max_text_size) {
        warn_unreadable(name);
        return {};
    }
    return std::move(*text);
}

std::int64_t device_reader_platform_linux::sysctlbyname_to_int(const char* name) {
    const std::optional<system_value> value = read_value(name);
    const std::int64_t* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
    if (number == nullptr) {
        warn_unreadable(name);
        return 0;
    }
    return *number;
}

device_info device_reader_platform_linux::read_device_info() {
    device_info info;
    info.name = sysctlbyname_to_string("hw.model");
    info.cpu = sysctlbyname_to_string("machdep.cpu.brand_string");
    info.os = sysctlbyname_to_string("kern.ostype");
    info.os += ' ';
    info.os += sysctlbyname_to_string("kern.osrelease");
    info.ram_kb = static_cast<std::uint64_t>(sysctlbyname_to_int("hw.memsize") / 1024);
    read_timezone_offset(info);
    return info;
}

void device_reader_platform_linux::read_platform_info(
    std::unique_ptr<mt_raii_solver<device_info>> solver) {
    try {
        // The argument is evaluated before resolve is entered, so an exception from the reading
        // reaches the handler with the solver not yet resolved.
        std::move(*solver).resolve(read_device_info());
    } catch (...) {
        std::move(*solver).fail(std::current_exception());
    }
}

void device_reader_platform_linux::read_timezone_offset(device_info& info) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (local_time_fails() || localtime_r(&now, &local) == nullptr) {
        return;
    }
    // The field counts seconds east of UTC: 19800 is stored as it is and written as "UTC+05:30".
    info.set_utc_offset(device_info::seconds(local.tm_gmtoff));
}

void device_reader_platform_linux::set_system_values_for_testing(system_value_table table) {
    seam_state& state = seam();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.table = std::move(table);
}

void device_reader_platform_linux::set_local_time_failure_for_testing(bool fail) {
    seam_state& state = seam();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.local_time_fails = fail;
}

void device_reader_platform_linux::reset_system_values_for_testing() {
    seam_state& state = seam();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Emptying the optional, rather than storing an empty table, is what sends lookups back to the
    // machine's readers; with an empty table every name would be unreadable.
    state.table.reset();
    state.local_time_fails = false;
}

device_reader_platform_linux::system_value_table
device_reader_platform_linux::linux_system_values() {
    return {
        {"hw.model", product_name},   {"machdep.cpu.brand_string", cpu_brand},
        {"kern.ostype", kernel_type}, {"kern.osrelease", kernel_release},
        {"hw.memsize", memory_size},
    };
}

}  // namespace nuvik
