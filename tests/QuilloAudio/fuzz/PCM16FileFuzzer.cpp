// Any byte string as a recorded audio file turned into 16 kHz PCM16 for a
// cloud recogniser: conversion gives whole 16-bit samples or a typed failure
// with its text, never a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "quillo/audio/PCM16AudioConverter.h"

using namespace quillo::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The bytes as a file in memory, opened through its /proc path.
    static const int fd = memfd_create("recording", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // A small read size, so a few frames already take several reads.
    auto converted = PCM16AudioConverter::convertFileToPCM16Mono(path, 16000, 257);
    if (!converted) {
        if (describe(converted.error()).empty())
            std::abort();
        return 0;
    }
    if (converted->size() % 2 != 0)
        std::abort();
    return 0;
}
