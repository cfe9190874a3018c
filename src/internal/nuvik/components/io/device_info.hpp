#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace nuvik {

/// The facts the device report gives about the machine. A new one has empty texts and zeros.
struct device_info {
    using seconds = std::chrono::duration<std::int64_t>;

    /// Stores `offset` and writes it as "UTC", a sign ("+" for zero), two-digit hours, ":" and
    /// two-digit minutes; remaining seconds are dropped.
    void set_utc_offset(seconds offset);

    std::string name;             ///< the machine model
    std::string cpu;              ///< the processor's brand text
    std::uint64_t ram_kb = 0;     ///< physical memory in KiB
    std::string os;               ///< kernel type, one space, kernel release
    seconds utc_offset{0};        ///< local time's offset from UTC, east positive
    std::string utc_offset_text;  ///< empty when no offset was read
};

}  // namespace nuvik
