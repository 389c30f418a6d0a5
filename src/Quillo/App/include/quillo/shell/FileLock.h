#pragma once
// An exclusive advisory lock (flock) on a file, held while the object lives.
// The descriptor is close-on-exec: a program this process starts (pactl,
// xdg-open, a browser) must not inherit the lock and keep it after we are gone.
// The lock ends with the descriptor, so also when the process crashes.
#include <filesystem>

#include "quillo/bridge/Result.h"

namespace quillo::shell {

class FileLock {
public:
    enum class Error {
        lockedByOtherProcess, // somebody else holds the lock
        unableToOpen,         // the file cannot be opened, or locking failed otherwise
    };

    // Opens `path` read-write (created with mode 0600 when missing) and locks
    // it without waiting.
    static Result<FileLock, Error> acquire(const std::filesystem::path &path);

    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // Unlocks and closes.
    ~FileLock();

    int fd() const { return m_fd; }

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    void release();

    int m_fd = -1;
};

} // namespace quillo::shell
