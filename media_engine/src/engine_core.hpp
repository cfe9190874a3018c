#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "callback_thread.hpp"
#include "registry.hpp"
#include "zarvo/parla/media_engine_base.hpp"

namespace parla_media {

/// The engine core: one virtual microphone, one virtual speaker and one virtual camera (or the
/// lists a test gave the registry), the devices chosen among them, and the thread on which
/// device events reach the listener.
class engine_core final : public zarvo::parla::internal::media_engine_base, public observed_core {
public:
    engine_core(device_listener& listener, zarvo::parla::log_level level,
                zarvo::parla::internal::dnr_paths&& dnr);
    ~engine_core() override;

    std::vector<zarvo::parla::internal::hmx_device> get_audio_devices() override;
    bool set_preferred_input_audio_device(const zarvo::parla::hmx_device& device) override;
    bool set_preferred_output_audio_device(const zarvo::parla::hmx_device& device) override;
    std::vector<zarvo::parla::camera_device> get_camera_devices() override;
    void set_camera(const zarvo::parla::camera_device& camera) override;
    void set_video_frame_handler(zarvo::parla::video_frame_handler* handler) override;

    void fire(testing::device_event&& event) override;
    testing::core_snapshot snapshot() const override;

    /// The devices in use, as statistics samples name them. Callable from any thread.
    struct zarvo::parla::internal::telemetry_data::devices devices_in_use() const;

private:
    /// Chooses the listed device with `device`'s uid and `direction` bit; false when none.
    bool prefer(const zarvo::parla::hmx_device& device, int direction,
                std::optional<zarvo::parla::hmx_device>& chosen);
    /// Queues `event` for the listener, after the events queued before.
    void report(testing::device_event&& event);
    entered_call enter(testing::engine_call call, std::string arguments) const;
    // What the core lists now. Read without `mutex_` held: the registry calls cores under its
    // own lock.
    std::vector<zarvo::parla::internal::hmx_device> listed_audio_devices() const;
    std::vector<zarvo::parla::camera_device> listed_cameras() const;

    device_listener& listener_;
    const zarvo::parla::log_level level_;
    const zarvo::parla::internal::dnr_paths dnr_;
    const std::vector<zarvo::parla::internal::hmx_device> virtual_audio_devices_;
    const std::vector<zarvo::parla::camera_device> virtual_cameras_;

    mutable std::mutex mutex_;  // the choices below; tests read them from their own threads
    std::optional<zarvo::parla::hmx_device> input_;
    std::optional<zarvo::parla::hmx_device> output_;
    std::optional<zarvo::parla::camera_device> camera_;
    zarvo::parla::video_frame_handler* frame_handler_ = nullptr;

    callback_thread thread_;
    std::uint64_t id_ = 0;
};

}  // namespace parla_media
