#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zarvo/parla/media_engine_data.hpp"

namespace parla_media {

/// A ZIP archive holding one stored (uncompressed) file `name` with `content`.
std::vector<std::uint8_t> zip_archive(std::string_view name, std::string_view content);

/// The CRC-32 of ZIP archives (IEEE polynomial, reflected).
std::uint32_t crc32(std::string_view bytes) noexcept;

/// A state dump that owns its archive bytes; counted among the engine's live objects.
class archive_dump final : public zarvo::parla::internal::hmx_state_dump {
public:
    explicit archive_dump(std::vector<std::uint8_t> bytes);
    ~archive_dump() override;

    std::size_t size() const noexcept override { return bytes_.size(); }
    const std::uint8_t* data() const noexcept override { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace parla_media
