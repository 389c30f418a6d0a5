/*
 * Reads, replaces and appends to files through POSIX calls, creating missing folders and files
 * with access for the owner only. Replacing writes a complete temporary file beside the target and
 * renames it over the target, so a reader sees either the old contents or the new. Failures come
 * back as a FileError holding the operation, the path and the errno value.
 */
#include "quillo/bridge/SecureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quillo/bridge/Uuid.h"

namespace quillo::files {
namespace {

FileError makeError(std::string operation, const std::filesystem::path &path, int error)
{
    return FileError{path, std::error_code(error, std::generic_category()), std::move(operation)};
}

void syncFolder(const std::filesystem::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // A folder fsync only makes the rename durable sooner; the new file is
        // already complete, so a failure here loses nothing.
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string FileError::describe() const
{
    return operation + ": " + path.string() + ": " + code.message();
}

bool writeAll(int fd, std::string_view data)
{
    const char *p = data.data();
    std::size_t left = data.size();
    // write() may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and the
    // loop sends the other 6.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates missing parents first, by recursion. An existing folder is accepted with the permissions
// it has.
Result<void, FileError> ensurePrivateFolder(const std::filesystem::path &folder)
{
    if (folder.empty())
        return {};
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return {};
        return fail(makeError("Not a folder", folder, ENOTDIR));
    }
    // The root is its own parent path, so the second test stops the recursion there.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = ensurePrivateFolder(folder.parent_path()); !parent)
            return parent;
    }
    // Another process may create the folder after the stat() above; EEXIST then counts as success.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(makeError("Could not create folder", folder, errno));
    return {};
}

Result<void, FileError> writeFileAtomically(const std::filesystem::path &path, std::string_view contents)
{
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (auto made = ensurePrivateFolder(folder); !made)
        return made;
    // Placed in the target's folder because rename() cannot cross file systems; the random part
    // keeps parallel writers apart.
    const auto temporary = folder / ("." + path.filename().string() + "." + Uuid::random().toString() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(makeError("Could not create file", temporary, errno));
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    const bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
    // Saved at once, as close() can overwrite errno. It means something only when written is
    // false.
    const int writeError = errno;
    if (::close(fd) != 0 && written) {
        const int closeError = errno;
        ::unlink(temporary.c_str());
        return fail(makeError("Could not write file", path, closeError));
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(makeError("Could not write file", path, writeError));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return fail(makeError("Could not replace file", path, renameError));
    }
    syncFolder(folder);
    return {};
}

Result<void, FileError> appendToPrivateFile(const std::filesystem::path &path, std::string_view contents)
{
    if (path.has_parent_path()) {
        if (auto made = ensurePrivateFolder(path.parent_path()); !made)
            return made;
    }
    // The mode applies only when the file is created; O_APPEND puts each write at the current end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(makeError("Could not open file", path, errno));
    // Written in place without a temporary file, so a failure part-way leaves the bytes already
    // appended.
    const bool written = writeAll(fd, contents);
    const int writeError = errno;
    ::close(fd);
    if (!written)
        return fail(makeError("Could not write file", path, writeError));
    return {};
}

Result<std::string, FileError> readFile(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(makeError("Could not open file", path, errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int readError = errno;
            ::close(fd);
            return fail(makeError("Could not read file", path, readError));
        }
        // Zero bytes means end of file, so an empty file gives an empty string, not an error.
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

} // namespace quillo::files
