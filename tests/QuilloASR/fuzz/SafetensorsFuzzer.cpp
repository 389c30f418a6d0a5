// Any byte string as a weights file: what the reader accepts must lie inside
// the bytes, hold exactly its shape's bytes, and survive being written again
// and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "quillo/asr/SafetensorsFile.h"

using namespace quillo::asr;

// Returning 0 means the input was handled, whether accepted or refused; a broken rule calls abort,
// which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte *>(data), size);
    auto file = SafetensorsFile::fromBytes(bytes, "fuzz");
    if (!file) {
        if (file.error().kind != Qwen3ASRErrorKind::ModelLoadFailed || file.error().description().empty())
            std::abort();
        return 0;
    }
    SafetensorsWriter writer;
    for (const auto &tensor : file->tensors()) {
        const std::byte *begin = bytes.data();
        // An empty tensor has no bytes to place, so its pointer is not checked.
        if (!tensor.data.empty() && (tensor.data.data() < begin || tensor.data.data() + tensor.data.size() > begin + size))
            std::abort();
        if (static_cast<std::uint64_t>(tensor.elementCount()) * elementSize(tensor.dtype) != tensor.data.size())
            std::abort();
        // Comparing addresses also catches duplicate names, since a lookup can return only one of
        // the two tensors.
        if (file->find(tensor.name) != &tensor)
            std::abort();
        writer.add(tensor.name, tensor.dtype, tensor.shape, tensor.data);
    }
    for (const auto &[key, value] : file->metadata())
        writer.setMetadata(key, value);

    // Kept in a named string because tensor data points into the bytes it was read from, and the
    // comparison below still reads them.
    const std::string again = writer.serialize();
    auto reread = SafetensorsFile::fromBytes({reinterpret_cast<const std::byte *>(again.data()), again.size()}, "again");
    if (!reread || reread->tensors().size() != file->tensors().size() || reread->metadata() != file->metadata())
        std::abort();
    // Tensors are matched by position, so the order must survive the round trip as well. The
    // counts were compared above, which keeps the index valid.
    for (std::size_t i = 0; i < file->tensors().size(); ++i) {
        const auto &a = file->tensors()[i];
        const auto &b = reread->tensors()[i];
        // The sizes are compared before the contents because std::equal takes its length from the
        // first range alone.
        if (a.name != b.name || a.dtype != b.dtype || a.shape != b.shape || a.data.size() != b.data.size() ||
            !std::equal(a.data.begin(), a.data.end(), b.data.begin()))
            std::abort();
    }
    return 0;
}
