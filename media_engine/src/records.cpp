// Out-of-line members of the engine's records and the key functions of its interfaces, so that
// their type information and virtual tables live in this library only.
#include <utility>

#include "zarvo/parla/media_engine.hpp"
#include "zarvo/parla/media_engine_base.hpp"
#include "zarvo/parla/media_engine_data.hpp"
#include "zarvo/parla/media_engine_records.hpp"

namespace zarvo::parla {

hmx_device::hmx_device() noexcept = default;
hmx_device::hmx_device(std::string name, std::string uid, int direction) noexcept
    : name_(std::move(name)), uid_(std::move(uid)), direction_(direction) {}
hmx_device::hmx_device(const hmx_device& other) = default;
hmx_device::hmx_device(hmx_device&& other) noexcept = default;
hmx_device& hmx_device::operator=(const hmx_device& other) = default;
hmx_device& hmx_device::operator=(hmx_device&& other) noexcept = default;
hmx_device::~hmx_device() = default;

const std::string& hmx_device::name() const noexcept {
    return name_;
}
const std::string& hmx_device::uid() const noexcept {
    return uid_;
}
int hmx_device::direction() const noexcept {
    return direction_;
}

}  // namespace zarvo::parla

namespace zarvo::parla::internal {

hmx_state_dump::~hmx_state_dump() = default;

engine_error::engine_error(const std::string& message) : std::runtime_error(message) {}
engine_error::~engine_error() = default;

media_engine_base::device_listener::~device_listener() = default;
media_engine_base::~media_engine_base() = default;

media_engine::listener::~listener() = default;
media_engine::~media_engine() = default;

}  // namespace zarvo::parla::internal
