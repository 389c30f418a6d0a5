/*
 * Holds an exclusive lock on a file for as long as a FileLock object lives. The lock belongs to
 * the open descriptor; a move hands that over and leaves -1, which release() ignores, so it is
 * closed once.
 */
#include "quillo/shell/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillo::shell {

Result<FileLock, FileLock::Error> FileLock::acquire(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(Error::unableToOpen);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return FileLock(fd);
    // close() may overwrite errno, which tells a lock held elsewhere from other failures.
    const int error = errno;
    ::close(fd);
    return fail(error == EWOULDBLOCK ? Error::lockedByOtherProcess : Error::unableToOpen);
}

FileLock::FileLock(FileLock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace quillo::shell
