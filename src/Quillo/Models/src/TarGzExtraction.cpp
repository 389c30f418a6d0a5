/*
 * Unpacks a gzip-compressed tar archive into an existing folder, with a cap on the total unpacked
 * file data. Each entry passes through the same steps: its name is reduced to a relative path, its
 * kind is checked, its path and permissions are rewritten, and its data is copied block by block
 * from the reader to the disk writer. The first refusal or library failure ends the run and is
 * returned as a status with a message. Entries written before that point stay in the folder, so
 * the caller has to deal with a partial result.
 */
#include "quillo/models/TarGzExtraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace quillo::models {

namespace fs = std::filesystem;

namespace {

struct ReaderFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Copies the text, because the library's string belongs to the handle, which is freed when
// extractTarGz() returns. The library may have no text, and building a string from null is
// undefined.
TarGzExtractionFailure failureOf(archive *a, int status)
{
    const char *text = archive_error_string(a);
    return {status, text ? std::string(text) : std::string()};
}

TarGzExtractionFailure refused(std::string message)
{
    return {ARCHIVE_FAILED, std::move(message)};
}

// The entry's path relative to the folder ("./" and empty pieces dropped), or
// the reason it is refused. An empty path is the archive's own top folder.
Result<fs::path, TarGzExtractionFailure> relativePath(const char *name)
{
    if (!name)
        return fail(refused("Refused an archive entry without a readable name."));
    const std::string_view text(name);
    if (text.starts_with('/'))
        return fail(refused("Refused an archive entry with an absolute path."));
    fs::path relative;
    std::size_t start = 0;
    // Runs through start == size so that an empty last piece is handled like the others: a/b
    // yields a and b, and a/ yields a and an empty piece that is dropped. Any .. piece is refused,
    // even in a/../b, while a name like a..b passes.
    while (start <= text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (piece == "..")
            return fail(refused("Refused an archive entry that leads out of the package folder."));
        if (!piece.empty() && piece != ".")
            relative /= std::string(piece);
        start = end + 1;
    }
    return relative;
}

std::optional<TarGzExtractionFailure> checkKind(archive_entry *entry)
{
    // Links are tested before the type, since a hard link entry can carry the type of a plain
    // file.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
        return refused("Refused an archive entry that is a link.");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
        return refused("Refused an archive entry that is not a plain file or folder.");
    return std::nullopt;
}

} // namespace

Result<void, TarGzExtractionFailure> extractTarGz(const fs::path &archivePath, const fs::path &folder,
                                                  std::uint64_t maxBytes)
{
    TarGzExtractionOptions options;
    options.maxBytes = maxBytes;
    return extractTarGz(archivePath, folder, options);
}

Result<void, TarGzExtractionFailure> extractTarGz(const fs::path &archivePath, const fs::path &folder,
                                                  const TarGzExtractionOptions &options)
{
    const std::uint64_t maxBytes = options.maxBytes;
    std::error_code error;
    // The size serves just the progress fraction, so failing to read it does not stop the
    // extraction.
    const auto archiveSize = fs::file_size(archivePath, error);
    error.clear();
    // Without links in the way the secure-symlink check can look at every component.
    const fs::path base = fs::canonical(folder, error);
    if (error)
        return fail(TarGzExtractionFailure{ARCHIVE_FATAL, error.message()});

    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return fail(TarGzExtractionFailure{ARCHIVE_FATAL, "Out of memory."});
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Targets are absolute paths under base, so the library's option against absolute paths would
    // refuse them all; relativePath() does that check on the original name instead.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    int status = archive_read_open_filename(reader.get(), archivePath.c_str(), 65536);
    if (status != ARCHIVE_OK)
        return fail(failureOf(reader.get(), status));

    std::uint64_t written = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Library failures are negative and worse ones are lower, so this lets warnings through
        // and stops on ARCHIVE_FAILED and ARCHIVE_FATAL. The later status checks work the same
        // way.
        if (status < ARCHIVE_WARN)
            return fail(failureOf(reader.get(), status));

        auto relative = relativePath(archive_entry_pathname(entry));
        if (!relative)
            return fail(relative.error());
        if (auto kind = checkKind(entry))
            return fail(*kind);
        if (relative->empty())
            continue; // the archive's "./"
        const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
        const fs::path target = base / *relative;
        archive_entry_set_pathname(entry, target.c_str());
        const bool executable = options.keepExecutableBits && (archive_entry_perm(entry) & 0111) != 0;
        // The archive's own mode is replaced, which also drops set-user-ID and similar bits. With
        // keepExecutableBits a file of mode 0700 becomes 0755 and one of 0640 becomes 0644;
        // without it both become 0644.
        archive_entry_set_perm(entry, isFolder || executable ? 0755 : 0644);

        status = archive_write_header(writer.get(), entry);
        if (status < ARCHIVE_WARN)
            return fail(failureOf(writer.get(), status));
        if (!isFolder) {
            for (;;) {
                const void *block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                status = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (status == ARCHIVE_EOF)
                    break;
                if (status < ARCHIVE_WARN)
                    return fail(failureOf(reader.get(), status));
                // written never exceeds maxBytes, so the subtraction cannot wrap, whereas written
                // + size could. With a limit of 100 and 90 written, a block of 10 is accepted and
                // one of 11 is refused before it reaches the disk. The count runs across all
                // entries.
                if (size > maxBytes - written)
                    return fail(refused(options.tooLargeMessage));
                written += size;
                const auto put = archive_write_data_block(writer.get(), block, size, offset);
                if (put < ARCHIVE_WARN)
                    return fail(failureOf(writer.get(), static_cast<int>(put)));
            }
        }
        status = archive_write_finish_entry(writer.get());
        if (status < ARCHIVE_WARN)
            return fail(failureOf(writer.get(), status));
        if (options.progress && archiveSize > 0) {
            // Filter -1 counts the compressed bytes read from the archive file, which makes them
            // comparable with its size: 50 of 200 bytes reports 0.25.
            const auto read = static_cast<double>(archive_filter_bytes(reader.get(), -1));
            options.progress(std::min(1.0, read / static_cast<double>(archiveSize)));
        }
    }
    // Closed by hand because the writer can still have deferred work, such as folder permissions,
    // and the deleter would discard its status.
    status = archive_write_close(writer.get());
    if (status < ARCHIVE_WARN)
        return fail(failureOf(writer.get(), status));
    return {};
}

} // namespace quillo::models
