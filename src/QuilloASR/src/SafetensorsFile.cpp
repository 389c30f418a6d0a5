/*
 * Reads and writes safetensors data: an 8-byte little-endian header length, a JSON header, then
 * the raw tensor bytes. open() maps a file and hands the bytes to fromBytes(), which checks every
 * entry before it returns and gives each tensor a view into those bytes instead of a copy. The
 * mapping is therefore stored in the resulting file object, while direct callers of fromBytes()
 * must keep their buffer alive themselves. Tensors end up sorted by name, which find() relies on.
 * SafetensorsWriter goes the other way, collecting copies of the data and laying them out in
 * insertion order.
 */
#include "quillo/asr/SafetensorsFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace quillo::asr {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxHeaderBytes = 100u * 1024u * 1024u;

struct DTypeName {
    SafetensorsDType dtype;
    std::string_view name;
    std::size_t size;
};

// The single source for toString(), parseSafetensorsDType() and elementSize(). A new dtype needs a
// row here and a larger array size; without a row it prints as "?" and counts as one byte per
// element.
constexpr std::array<DTypeName, 15> kDTypes{{
    {SafetensorsDType::F64, "F64", 8},  {SafetensorsDType::F32, "F32", 4},      {SafetensorsDType::F16, "F16", 2},
    {SafetensorsDType::BF16, "BF16", 2}, {SafetensorsDType::I64, "I64", 8},     {SafetensorsDType::I32, "I32", 4},
    {SafetensorsDType::I16, "I16", 2},  {SafetensorsDType::I8, "I8", 1},        {SafetensorsDType::U64, "U64", 8},
    {SafetensorsDType::U32, "U32", 4},  {SafetensorsDType::U16, "U16", 2},      {SafetensorsDType::U8, "U8", 1},
    {SafetensorsDType::Bool, "BOOL", 1}, {SafetensorsDType::F8E4M3, "F8_E4M3", 1}, {SafetensorsDType::F8E5M2, "F8_E5M2", 1},
}};

std::string shapeText(const std::vector<std::int64_t> &shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

std::string_view toString(SafetensorsDType dtype)
{
    for (const auto &d : kDTypes)
        if (d.dtype == dtype)
            return d.name;
    return "?";
}

// Leaves `out` untouched when the name is unknown. The match is exact, including case.
bool parseSafetensorsDType(std::string_view text, SafetensorsDType &out)
{
    for (const auto &d : kDTypes) {
        if (d.name == text) {
            out = d.dtype;
            return true;
        }
    }
    return false;
}

std::size_t elementSize(SafetensorsDType dtype)
{
    for (const auto &d : kDTypes)
        if (d.dtype == dtype)
            return d.size;
    return 1;
}

std::int64_t SafetensorsTensor::elementCount() const
{
    // An empty shape is a scalar with one element. The product needs no overflow check for tensors
    // from fromBytes(), which has already bounded their dimensions.
    std::int64_t n = 1;
    for (std::int64_t s : shape)
        n *= s;
    return n;
}

// Owns one mmap region and unmaps it when the last shared_ptr to it goes. The address stays null
// for an empty file, and then there is nothing to unmap.
struct SafetensorsFile::Mapping {
    const void *address = nullptr;
    std::size_t length = 0;
    ~Mapping()
    {
        if (address)
            ::munmap(const_cast<void *>(address), length);
    }
};

Result<SafetensorsFile, Qwen3ASRError> SafetensorsFile::open(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileOpenFailed, path.string() + ": " + std::strerror(errno)});
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileOpenFailed, path.string() + ": not a regular file"});
    }
    auto mapping = std::make_shared<Mapping>();
    mapping->length = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of 0, so an empty file skips it and is turned down by fromBytes() for
    // its missing header length.
    if (mapping->length > 0) {
        void *address = ::mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (address == MAP_FAILED) {
            // Saved first because close() may overwrite errno before the message is built.
            const int error = errno;
            ::close(fd);
            return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileOpenFailed, path.string() + ": " + std::strerror(error)});
        }
        mapping->address = address;
    }
    ::close(fd); // the mapping stays valid without the descriptor
    // If parsing fails, `mapping` is the only owner and the region is unmapped on return. On
    // success it moves into the file, whose tensors point into it.
    auto file = fromBytes({static_cast<const std::byte *>(mapping->address), mapping->length}, path.string());
    if (file)
        file->m_mapping = std::move(mapping);
    return file;
}

Result<SafetensorsFile, Qwen3ASRError> SafetensorsFile::fromBytes(std::span<const std::byte> bytes, std::string label)
{
    auto bad = [&](const std::string &what) {
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::ModelLoadFailed, "Failed to load weights: " + label + ": " + what});
    };
    if (bytes.size() < 8)
        return bad("the file is shorter than its 8-byte header length");
    std::uint64_t headerLength = 0;
    // Goes from the last byte to the first, so the result does not depend on the byte order of the
    // machine: 10 01 00 00 00 00 00 00 (hex) gives 0x110 = 272.
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | std::to_integer<std::uint64_t>(bytes[static_cast<std::size_t>(i)]);
    // Subtracting from the size, which is at least 8 here, avoids the overflow that 8 +
    // headerLength could cause with a huge length. The subspan() below depends on this check.
    if (headerLength > bytes.size() - 8)
        return bad("the header length " + std::to_string(headerLength) + " runs past the end of the file");
    if (headerLength > kMaxHeaderBytes)
        return bad("the header is larger than 100 MiB");
    const auto *headerStart = reinterpret_cast<const char *>(bytes.data() + 8);
    // With exceptions switched off, a syntax error yields a discarded value. Trailing spaces, such
    // as the padding serialize() adds, are plain JSON whitespace.
    json header = json::parse(headerStart, headerStart + headerLength, nullptr, false);
    if (header.is_discarded() || !header.is_object())
        return bad("the header is not a JSON object");

    // data_offsets count from the first byte after the header, not from the start of the file.
    const std::span<const std::byte> data = bytes.subspan(8 + headerLength);
    SafetensorsFile file;
    for (auto it = header.begin(); it != header.end(); ++it) {
        const std::string &name = it.key();
        const json &entry = it.value();
        if (name == "__metadata__") {
            if (!entry.is_object())
                return bad("__metadata__ is not an object");
            for (auto m = entry.begin(); m != entry.end(); ++m) {
                if (!m.value().is_string())
                    return bad("__metadata__ value of " + m.key() + " is not a string");
                file.m_metadata[m.key()] = m.value().get<std::string>();
            }
            continue;
        }
        if (!entry.is_object())
            return bad("entry " + name + " is not an object");
        auto dtypeIt = entry.find("dtype");
        auto shapeIt = entry.find("shape");
        auto offsetsIt = entry.find("data_offsets");
        if (dtypeIt == entry.end() || shapeIt == entry.end() || offsetsIt == entry.end())
            return bad("entry " + name + " lacks dtype, shape or data_offsets");
        SafetensorsTensor tensor;
        tensor.name = name;
        if (!dtypeIt->is_string() || !parseSafetensorsDType(dtypeIt->get<std::string>(), tensor.dtype))
            return bad("entry " + name + " has an unknown dtype " + dtypeIt->dump());
        if (!shapeIt->is_array())
            return bad("entry " + name + " has a shape that is not a list");
        // Element count with overflow checks: every dimension is a non-negative
        // integer and the product stays within the file.
        std::uint64_t count = 1;
        bool empty = false;
        for (const json &dim : *shapeIt) {
            // The parser stores negative numbers and fractions under other number types, so this
            // one test rejects both.
            if (!dim.is_number_unsigned())
                return bad("entry " + name + " has a dimension that is not a non-negative integer");
            const std::uint64_t d = dim.get<std::uint64_t>();
            if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return bad("entry " + name + " has a dimension that is too large");
            // Dividing keeps the product from overflowing: in a 100-byte file, shape [20, 6] fails
            // at 6 because 20 > 100 / 6 = 16. No element is smaller than one byte, so a shape that
            // fits never trips this. Once a dimension is 0 the count stays 0 and later dimensions
            // need no bound.
            if (d == 0)
                empty = true;
            else if (!empty && count > bytes.size() / d)
                return bad("entry " + name + " has a shape larger than the file");
            count = empty ? 0 : count * d;
            tensor.shape.push_back(static_cast<std::int64_t>(d));
        }
        if (!offsetsIt->is_array() || offsetsIt->size() != 2 || !(*offsetsIt)[0].is_number_unsigned() ||
            !(*offsetsIt)[1].is_number_unsigned())
            return bad("entry " + name + " has data_offsets that are not two non-negative integers");
        const std::uint64_t begin = (*offsetsIt)[0].get<std::uint64_t>();
        const std::uint64_t end = (*offsetsIt)[1].get<std::uint64_t>();
        if (begin > end)
            return bad("entry " + name + " has data_offsets that end before they begin");
        if (end > data.size())
            return bad("entry " + name + " has data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                       "] past the end of the data (" + std::to_string(data.size()) + " bytes)");
        // Cannot overflow, since count is at most the file size and an element at most 8 bytes.
        const std::uint64_t expected = count * elementSize(tensor.dtype);
        if (end - begin != expected)
            return bad("entry " + name + " holds " + std::to_string(end - begin) + " bytes, but " +
                       std::string(toString(tensor.dtype)) + " " + shapeText(tensor.shape) + " needs " +
                       std::to_string(expected));
        tensor.data = data.subspan(begin, end - begin);
        file.m_tensors.push_back(std::move(tensor));
    }

    // Pointers into m_tensors are taken after its last push_back and used up before the sort by
    // name, because either step would move the elements under them.
    std::vector<const SafetensorsTensor *> byOffset;
    for (const auto &t : file.m_tensors)
        byOffset.push_back(&t);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const auto *a, const auto *b) { return a->data.data() < b->data.data(); });
    // With the entries in offset order, comparing neighbours is enough. [0, 8] followed by [8, 12]
    // passes, [0, 8] followed by [6, 12] does not, and a gap between entries is accepted.
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        const auto *previous = byOffset[i - 1];
        if (byOffset[i]->data.data() < previous->data.data() + previous->data.size())
            return bad("entries " + previous->name + " and " + byOffset[i]->name + " overlap");
    }
    std::sort(file.m_tensors.begin(), file.m_tensors.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    return file;
}

// Binary search over the name order set up by fromBytes(). The pointer refers to an element of
// m_tensors, so it must not outlive this object.
const SafetensorsTensor *SafetensorsFile::find(std::string_view name) const
{
    auto it = std::lower_bound(m_tensors.begin(), m_tensors.end(), name,
                               [](const SafetensorsTensor &t, std::string_view n) { return t.name < n; });
    if (it == m_tensors.end() || it->name != name)
        return nullptr;
    return &*it;
}

void SafetensorsWriter::add(std::string name, SafetensorsDType dtype, std::vector<std::int64_t> shape,
                            std::span<const std::byte> data)
{
    // Copies the bytes, so the caller may free them right away. Their length has to match dtype
    // and shape, as fromBytes() refuses an entry where it does not.
    m_entries.push_back({std::move(name), dtype, std::move(shape), {data.begin(), data.end()}});
}

void SafetensorsWriter::setMetadata(std::string key, std::string value)
{
    m_metadata[std::move(key)] = std::move(value);
}

std::string SafetensorsWriter::serialize() const
{
    json header = json::object();
    if (!m_metadata.empty())
        header["__metadata__"] = m_metadata;
    std::uint64_t offset = 0;
    for (const auto &e : m_entries) {
        // Offsets follow insertion order, the same order in which the data is appended below; the
        // two loops must stay in step. Entries of 8 and 4 bytes get [0, 8] and [8, 12].
        header[e.name] = {{"dtype", std::string(toString(e.dtype))}, {"shape", e.shape}, {"data_offsets", {offset, offset + e.data.size()}}};
        offset += e.data.size();
    }
    std::string text = header.dump();
    // Pads the header with spaces so that the data starts at a multiple of 8: 61 characters get 3
    // spaces, 64 get none.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::string out;
    out.reserve(8 + text.size() + offset);
    std::uint64_t length = text.size();
    // Lowest byte first, the mirror of the loop in fromBytes().
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    out += text;
    for (const auto &e : m_entries)
        out.append(reinterpret_cast<const char *>(e.data.data()), e.data.size());
    return out;
}

} // namespace quillo::asr
