#include "quillo/history/HistoryTail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "quillo/history/HistoryRecord.h"

namespace quillo::history {
namespace {

files::FileError makeError(const char *operation, const std::filesystem::path &path, int error)
{
    return files::FileError{path, std::error_code(error, std::generic_category()), operation};
}

// Bytes that grow at the front. Prepending moves the held bytes only when
// the room in front runs out, and then doubles it, so one very long line
// costs linear, not quadratic, copying.
class FrontBuffer {
public:
    void prepend(const char *data, std::size_t size)
    {
        if (m_begin < size) {
            const std::size_t held = this->size();
            const std::size_t room = std::max(held + size, held * 2 + kTailChunkSize);
            std::vector<char> grown(room);
            std::memcpy(grown.data() + room - held, m_storage.data() + m_begin, held);
            m_storage.swap(grown);
            m_begin = room - held;
            m_end = room;
        }
        m_begin -= size;
        std::memcpy(m_storage.data() + m_begin, data, size);
    }

    std::string_view view() const { return {m_storage.data() + m_begin, size()}; }
    std::size_t size() const { return m_end - m_begin; }
    // Keeps the first `size` bytes.
    void truncate(std::size_t size) { m_end = m_begin + size; }

private:
    std::vector<char> m_storage;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

void appendLineText(std::vector<std::string> &lines, std::string_view piece)
{
    if (auto text = decodeLine(piece))
        lines.push_back(std::move(*text));
}

// Reads until `size` bytes or the end of the file; -1 on an error (errno set).
ssize_t readUpTo(int fd, char *data, std::size_t size)
{
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(fd, data + total, size - total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

class FileCloser {
public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    // An error while closing a file that was only read loses nothing.
    ~FileCloser() { (void)::close(m_fd); }
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;

private:
    int m_fd;
};

} // namespace

Result<std::vector<std::string>, files::FileError> readLastLines(const std::filesystem::path &file, int limit)
{
    std::vector<std::string> lines;
    if (limit < 1)
        return lines;
    const auto wanted = static_cast<std::size_t>(limit);

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(makeError("Could not open file", file, errno));
    const FileCloser closer(fd);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return fail(makeError("Could not seek in file", file, errno));
    if (end == 0)
        return lines;

    FrontBuffer buffer;
    char chunk[kTailChunkSize];
    auto position = static_cast<std::size_t>(end);
    // Only the bytes read last can hold a line feed: what stayed in the
    // buffer before them was searched already.
    std::size_t unsearched = 0;
    while (lines.size() < wanted) {
        const std::size_t size = std::min(kTailChunkSize, position);
        position -= size;
        if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0)
            return fail(makeError("Could not seek in file", file, errno));
        const auto got = readUpTo(fd, chunk, size);
        if (got < 0)
            return fail(makeError("Could not read file", file, errno));
        if (got == 0)
            break;
        buffer.prepend(chunk, static_cast<std::size_t>(got));
        unsearched = static_cast<std::size_t>(got);

        while (lines.size() < wanted) {
            const std::string_view held = buffer.view();
            const auto feed = held.substr(0, unsearched).rfind('\n');
            if (feed == std::string_view::npos)
                break;
            appendLineText(lines, held.substr(feed + 1));
            buffer.truncate(feed);
            unsearched = feed;
        }
        if (position == 0)
            break;
    }
    // The file's first line has no line feed in front of it.
    if (lines.size() < wanted && buffer.size() > 0)
        appendLineText(lines, buffer.view());
    return lines;
}

} // namespace quillo::history
