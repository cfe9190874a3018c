#pragma once

/// Marks a declaration as part of the media engine library's interface. The library is built
/// with hidden visibility, and its linker version script narrows the exports to the engine's
/// namespace and the device record.
#if defined(__GNUC__)
#define ZARVO_PARLA_MEDIA_EXPORT __attribute__((visibility("default")))
#else
#define ZARVO_PARLA_MEDIA_EXPORT
#endif
