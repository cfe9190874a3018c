#pragma once

/// Marks a declaration as part of the shared library's interface. Everything else is built with
/// hidden visibility, and the linker version script narrows the exports further to the exact list
/// of entry points.
#if defined(__GNUC__)
#define ZARVO_PARLA_EXPORT __attribute__((visibility("default")))
#else
#define ZARVO_PARLA_EXPORT
#endif
