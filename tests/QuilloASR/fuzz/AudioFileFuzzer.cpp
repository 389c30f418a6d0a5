// Any byte string as an audio file handed to the recogniser: loading gives
// finite-length 16 kHz mono samples or a typed failure, never a crash, and
// never more samples than a 32-bit frame count holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "quillo/asr/Qwen3ASRAudio.h"

using namespace quillo::asr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The bytes as a file in memory, read through its /proc path as the
    // recogniser reads a recording.
    static const int fd = memfd_create("audio", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto samples = loadAudio(path);
    if (!samples) {
        if (samples.error().description().empty())
            std::abort();
        return 0;
    }
    if (samples->size() > std::numeric_limits<std::uint32_t>::max())
        std::abort();
    return 0;
}
