#pragma once

#include "zarvo/parla/export.hpp"
#include "zarvo/parla/media_engine_records.hpp"
#include "zarvo/parla/service_result.hpp"

namespace zarvo::parla::services {

/// The media I/O service: the application's own audio sink, audio source and encoded-video sink
/// for the conferences joined later. Reached through `sdk::media_io()`.
///
/// Every operation may be called from any thread and returns at once; its result completes on
/// the SDK thread. Each fails while a conference is joined. The objects stay the application's:
/// the library never deletes them, and the application keeps them alive while they are in use.
class ZARVO_PARLA_EXPORT media_io {
public:
    virtual service_result<void> set_encoded_video_sink(video_sink_encoded* sink) = 0;
    virtual service_result<void> set_audio_sink(audio_sink* sink) = 0;
    virtual service_result<void> set_audio_source(audio_source* source) = 0;

protected:
    // Part of the library object: never deleted through this interface.
    ~media_io() = default;
};

}  // namespace zarvo::parla::services
