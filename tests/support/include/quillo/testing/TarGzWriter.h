/*
 * Turns a list of described entries into the bytes of one gzip-compressed tar in the pax format.
 * TarEntry is plain data, and writeTarGz walks the list in order, handing each name and link
 * target to libarchive as given and writing a header, then the content if there is any. A hard
 * link's target should therefore come earlier in the list than the link.
 */
#pragma once
// Small .tar.gz archives written in memory with libarchive, for the tests of
// what unpacks them (model packages, updates). Tests that include it link
// libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo::testing {

struct TarEntry {
    enum class Kind { file, folder, symlink, hardlink, device, fifo };
    std::string name;
    Kind kind = Kind::file;
    std::string content;    // files
    std::string linkTarget; // links
    // The entry's permission bits; 0755 for folders and 0644 for the rest when absent.
    std::optional<int> mode;

    static TarEntry file(std::string name, std::string content = "data") { return {std::move(name), Kind::file, std::move(content), {}, {}}; }
    static TarEntry folder(std::string name) { return {std::move(name), Kind::folder, {}, {}, {}}; }
};

inline std::string writeTarGz(const std::vector<TarEntry> &entries)
{
    // The whole compressed archive has to fit in this 1 MiB; the buffer does not grow.
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    archive *out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    if (archive_write_open_memory(out, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    for (const auto &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        // Only an absent mode gets the default: a folder without one becomes 0755, while an
        // explicit 0 stays 0.
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode.value_or(item.kind == TarEntry::Kind::folder ? 0755 : 0644)));
        switch (item.kind) {
        case TarEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be known before the header is written, because tar stores it ahead
            // of the data.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case TarEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.linkTarget.c_str());
            break;
        case TarEntry::Kind::hardlink:
            // Tar marks a hard link by its target, not by a file type of its own; no content
            // follows it.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.linkTarget.c_str());
            break;
        case TarEntry::Kind::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, 0x0103); // the null device
            break;
        case TarEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        if (archive_write_header(out, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(out));
        if (item.kind == TarEntry::Kind::file && !item.content.empty())
            archive_write_data(out, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and the end of the archive into the buffer, so `used` is
    // final only after this.
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

} // namespace quillo::testing
