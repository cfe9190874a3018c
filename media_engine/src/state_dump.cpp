/*
 * Builds a one-file ZIP archive in memory and wraps finished archive bytes in an object that the
 * registry counts while it lives. `zip_archive` takes the checksum first, then appends the local
 * header, the content, the central directory and the end record to one vector through `le_writer`.
 * Offsets are read from the vector's size between those writes, so the order of the writes is part
 * of the format.
 */
#include "state_dump.hpp"

#include <array>
#include <utility>

#include "registry.hpp"

namespace parla_media {

namespace {

/// Appends little-endian fields, as every ZIP header field is.
class le_writer {
public:
    explicit le_writer(std::vector<std::uint8_t>& out) : out_(out) {}

    le_writer& u16(std::uint32_t value) { return bytes(value, 2); }
    le_writer& u32(std::uint32_t value) { return bytes(value, 4); }
    le_writer& text(std::string_view value) {
        out_.insert(out_.end(), value.begin(), value.end());
        return *this;
    }

private:
    // Low byte first: `u16(20)` appends 14 00 and `u32(kLocalHeader)` appends 50 4B 03 04, the
    // "PK" signature. With a count of 2 the upper 16 bits are dropped.
    le_writer& bytes(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return *this;
    }

    std::vector<std::uint8_t>& out_;
};

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kVersion = 20;  // 2.0: stored files
// 1 January 2020, 00:00, in MS-DOS form: the archive's content carries its own times.
constexpr std::uint32_t kDosTime = 0;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0: 40 * 512 + 32 + 1 =
// 20513.
constexpr std::uint32_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

// Entry n is the checksum effect of byte n, shifted out bit by bit from the low end; entry 128
// becomes 0xEDB88320 on its last step.
std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < table.size(); ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) noexcept {
    static const std::array<std::uint32_t, 256> kTable = make_crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c = kTable[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    }
    // The final inversion undoes the initial one for empty input, which gives 0.
    return c ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> zip_archive(std::string_view name, std::string_view content) {
    const std::uint32_t crc = crc32(content);
    // The ZIP fields are 32 bits for sizes and 16 for the name length, so content must stay below
    // 4 GiB and the name within 65,535 bytes.
    const auto size = static_cast<std::uint32_t>(content.size());
    const auto name_size = static_cast<std::uint32_t>(name.size());

    std::vector<std::uint8_t> archive;
    le_writer out(archive);
    out.u32(kLocalHeader).u16(kVersion).u16(0).u16(0).u16(kDosTime).u16(kDosDate);
    // The size appears twice because stored data has equal compressed and uncompressed sizes.
    out.u32(crc).u32(size).u32(size).u16(name_size).u16(0).text(name).text(content);

    // The local header takes 30 bytes, so a 5-byte name and 10 bytes of content put the directory
    // at 45.
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    out.u32(kCentralHeader).u16(kVersion).u16(kVersion).u16(0).u16(0).u16(kDosTime);
    out.u16(kDosDate).u32(crc).u32(size).u32(size).u16(name_size).u16(0).u16(0).u16(0).u16(0);
    // The second zero is the local header's offset: the archive starts with it.
    out.u32(0).u32(0).text(name);
    const auto directory_size = static_cast<std::uint32_t>(archive.size()) - directory_offset;

    out.u32(kEndOfDirectory).u16(0).u16(0).u16(1).u16(1).u32(directory_size);
    out.u32(directory_offset).u16(0);
    return archive;
}

archive_dump::archive_dump(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    registry::instance().state_dump_created();
}

archive_dump::~archive_dump() {
    registry::instance().state_dump_destroyed();
}

}  // namespace parla_media
