// Any bytes as a downloaded model package, as a tar stream or (when the first
// byte is odd) gzip-compressed first: unpacking writes only plain files and
// folders, only inside the package folder, and no more file data than allowed,
// whether it succeeds or refuses part-way.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "quillo/models/TarGzExtraction.h"

namespace fs = std::filesystem;
using namespace quillo::models;

namespace {

constexpr std::uint64_t kMaxBytes = 1 << 20;

std::string gzipped(std::string_view bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A private folder for this process, removed when it ends: the archive file,
// and the package folder beside which nothing may appear.
struct Sandbox {
    fs::path folder;
    Sandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "model-archive-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
    }
    ~Sandbox()
    {
        std::error_code ignored; // nothing to do about a folder that cannot go
        fs::remove_all(folder, ignored);
    }
};

const fs::path &sandbox()
{
    static const Sandbox instance;
    return instance.folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string bytes = (data[0] & 1) ? gzipped(rest) : std::string(rest);

    const fs::path archive = sandbox() / "package.tar.gz";
    const fs::path folder = sandbox() / "package";
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directory(folder);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    auto extracted = extractTarGz(archive, folder, kMaxBytes);
    if (!extracted && extracted.error().message.empty() && extracted.error().status == 0)
        std::abort();

    for (const auto &entry : fs::directory_iterator(sandbox()))
        if (entry.path() != archive && entry.path() != folder)
            std::abort(); // written outside the package folder
    std::uint64_t total = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status))
            std::abort();
        if (fs::is_regular_file(status))
            total += fs::file_size(entry.path());
        else if (!fs::is_directory(status))
            std::abort();
    }
    if (total > kMaxBytes)
        std::abort();
    return 0;
}
