#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zarvo/parla/media_engine_export.hpp"
#include "zarvo/parla/media_engine_records.hpp"

/// Plain records that the SDK hands to the media engine or receives from it.
namespace zarvo::parla::internal {

/// The noise-reduction plug-in handed to the engine core: both paths set when the plug-in was
/// found, both empty when the engine runs without it.
struct dnr_paths {
    std::string library_path;  ///< the plug-in's shared library
    std::string model_path;    ///< its model file
};

/// The local media a conference sends.
struct media_state {
    bool audio = false;
    bool video = false;
};

/// How the engine processes the captured audio.
enum class audio_capture_mode : std::int32_t {
    standard = 0,     ///< processing with the default settings
    universal = 1,    ///< processing with the universal settings
    unprocessed = 2,  ///< no processing at all
};

/// An element of the engine's audio device list: the device record followed by the engine's own
/// handle of the device, which only the engine reads.
struct hmx_device : zarvo::parla::hmx_device {
    hmx_device() noexcept = default;
    hmx_device(zarvo::parla::hmx_device device, std::int64_t handle) noexcept
        : zarvo::parla::hmx_device(std::move(device)), native_handle(handle) {}

    std::int64_t native_handle = 0;
};

/// One ICE candidate, in both directions between the service and the engine.
struct ice_candidate {
    std::string mid;  ///< the media section the candidate belongs to
    std::int32_t mline_index = 0;
    std::string sdp;  ///< the "candidate:" line
};

/// One statistics sample of a conference's engine instance.
struct telemetry_data {
    /// A condition the engine reports with a sample.
    struct alarm {
        std::int32_t kind = 0;
        std::int32_t value = 0;
    };

    /// The devices in use while the sample was taken.
    struct devices {
        std::string audio_input_group_id;
        std::string audio_input_label;
        std::string audio_output_group_id;
        std::string audio_output_label;
        std::string video_input_group_id;
        std::string video_input_label;
    };

    /// Statistics report id to a JSON array of statistics objects, each with a "type".
    std::map<std::string, std::string> stats;
    std::vector<alarm> alarms;
    struct devices devices;
    /// The JSON text of the HMX codec's statistics; empty outside HMX conferences.
    std::string hmx_stats;
};

/// A state dump of an engine instance: an archive of bytes owned by the record.
class ZARVO_PARLA_MEDIA_EXPORT hmx_state_dump {
public:
    virtual ~hmx_state_dump();

    /// The number of bytes.
    virtual std::size_t size() const noexcept = 0;
    /// The first byte; valid as long as the record lives.
    virtual const std::uint8_t* data() const noexcept = 0;

protected:
    hmx_state_dump() = default;
    hmx_state_dump(const hmx_state_dump&) = default;
    hmx_state_dump& operator=(const hmx_state_dump&) = default;
};

/// What the engine throws when a call cannot be carried out; `what()` tells why.
class ZARVO_PARLA_MEDIA_EXPORT engine_error : public std::runtime_error {
public:
    explicit engine_error(const std::string& message);
    ~engine_error() override;
};

}  // namespace zarvo::parla::internal
