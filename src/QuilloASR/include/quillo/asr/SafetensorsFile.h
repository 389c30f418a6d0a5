#pragma once
// A safetensors weights file, memory-mapped read-only (its pages read in at
// open, so the first inference does not fault them in one at a time). Opening checks the whole
// layout before any tensor is handed out: the header length, the JSON header,
// every dtype, shape and byte range against the file size, and that no two
// tensors overlap. Tensors are views into the mapping, valid while any copy of
// the SafetensorsFile lives. Read-only after open; safe to share across threads.
// No Qt here.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

enum class SafetensorsDType { F64, F32, F16, BF16, I64, I32, I16, I8, U64, U32, U16, U8, Bool, F8E4M3, F8E5M2 };

std::string_view toString(SafetensorsDType dtype);                    // "F32", "BF16", ...
bool parseSafetensorsDType(std::string_view text, SafetensorsDType &out); // false for unknown names
std::size_t elementSize(SafetensorsDType dtype);

struct SafetensorsTensor {
    std::string name;
    SafetensorsDType dtype = SafetensorsDType::F32;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> data; // exactly product(shape) * elementSize(dtype) bytes

    std::int64_t elementCount() const;
};

class SafetensorsFile {
public:
    // ModelLoadFailed "Failed to load weights: <path>: <fault>" for any fault;
    // FileOpenFailed when the file cannot be opened or mapped.
    static Result<SafetensorsFile, Qwen3ASRError> open(const std::filesystem::path &path);
    // The same checks over bytes already in memory (kept alive by the caller).
    static Result<SafetensorsFile, Qwen3ASRError> fromBytes(std::span<const std::byte> bytes, std::string label);

    const std::vector<SafetensorsTensor> &tensors() const { return m_tensors; }
    const SafetensorsTensor *find(std::string_view name) const;
    const std::map<std::string, std::string> &metadata() const { return m_metadata; }
    // Keeps the mapping (and so every tensor's bytes) alive while held; empty
    // for files made from bytes in memory.
    std::shared_ptr<const void> storage() const { return m_mapping; }

private:
    struct Mapping;
    std::shared_ptr<const Mapping> m_mapping;
    std::vector<SafetensorsTensor> m_tensors; // sorted by name
    std::map<std::string, std::string> m_metadata;
};

// Builds a safetensors file in memory (for the package maker and tests).
class SafetensorsWriter {
public:
    void add(std::string name, SafetensorsDType dtype, std::vector<std::int64_t> shape, std::span<const std::byte> data);
    void setMetadata(std::string key, std::string value);
    // Header length, JSON header padded with spaces to 8 bytes, tensor bytes in
    // the order added.
    std::string serialize() const;

private:
    struct Entry {
        std::string name;
        SafetensorsDType dtype;
        std::vector<std::int64_t> shape;
        std::vector<std::byte> data;
    };
    std::vector<Entry> m_entries;
    std::map<std::string, std::string> m_metadata;
};

} // namespace quillo::asr
