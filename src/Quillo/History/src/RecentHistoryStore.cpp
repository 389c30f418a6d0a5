/*
 * Keeps the list of recent dictations in memory and a file of one record per line beside it.
 * Appending and clearing change the list first and the file second, while a reload builds the list
 * from the end of the file. Each of them has the folder and file made ready before touching the
 * file, and each replaces the list through setItems, which signals the change. The running line
 * count decides when an append also shortens the file.
 */
#include "quillo/history/RecentHistoryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <ranges>

#include "quillo/bridge/Unicode.h"
#include "quillo/history/HistoryRecord.h"
#include "quillo/history/HistoryTail.h"

namespace quillo::history {
namespace {

constexpr long long kBytesPerEstimatedLine = 100;

files::FileError makeError(const char *operation, const std::filesystem::path &path, int error)
{
    return files::FileError{path, std::error_code(error, std::generic_category()), operation};
}

// Whether the file's last byte is anything but a line feed: a record whose
// write was cut off, or a file edited by hand.
Result<bool, files::FileError> endsWithoutLineFeed(int fd, const std::filesystem::path &path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(makeError("Could not read file attributes", path, errno));
    if (info.st_size <= 0)
        return false;
    char last = '\n';
    ssize_t got = 0;
    do {
        // pread takes its own offset and leaves the descriptor's position alone. If the file
        // shrank since fstat and nothing is read, the answer is false.
        got = ::pread(fd, &last, 1, info.st_size - 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(makeError("Could not read file", path, errno));
    return got == 1 && last != '\n';
}

} // namespace

RecentHistoryStore::RecentHistoryStore(Options options, QObject *parent)
    : QObject(parent),
      m_fileURL(options.fileURL ? std::move(*options.fileURL) : defaultFileURL()),
      m_maxHistory(std::max(1, options.maxHistory)),
      m_log(std::move(options.log))
{
    // Nobody can be connected to itemsChanged yet, so the first list has to be read from items().
    reloadFromDisk();
}

RecentHistoryStore::~RecentHistoryStore() = default;

std::filesystem::path RecentHistoryStore::defaultFileURL(const paths::EnvLookup &env)
{
    return paths::resolveFolders(env).data / "history.jsonl";
}

void RecentHistoryStore::append(std::string_view text, std::optional<core::TranscriptionPipelineContext> context,
                                Timestamp at)
{
    std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty())
        return;

    RecentHistoryItem item;
    item.id = Uuid::random();
    // Counted before the next line moves the text away.
    item.wordCount = RecentHistoryItem::countWords(trimmed);
    item.text = std::move(trimmed);
    item.timestamp = at;
    item.pipelineContext = std::move(context);

    // The list changes first and stays changed, whatever the file does next.
    std::vector<RecentHistoryItem> items;
    items.reserve(std::min(m_items.size() + 1, static_cast<std::size_t>(m_maxHistory)));
    items.push_back(item);
    // With a maximum of 50 and 50 items held, the new item and the 49 newest older ones stay.
    for (const auto &older : m_items) {
        if (items.size() >= static_cast<std::size_t>(m_maxHistory))
            break;
        items.push_back(older);
    }
    // Directly connected listeners run inside this call, before the file has the new line.
    setItems(std::move(items));

    auto written = ensureStorageReady();
    if (written)
        written = appendLine(item);
    if (written) {
        ++m_lineCount;
        // With a maximum of 50, the count of 101 triggers the rewrite. If 50 lines remain, the
        // next rewrite comes 51 appends later. A failed rewrite leaves the count high, so the next
        // successful append tries again.
        if (m_lineCount > 2LL * m_maxHistory)
            written = compactFile(m_maxHistory);
    }
    if (!written)
        log("RecentHistoryStore append failed: " + written.error().describe());
}

bool RecentHistoryStore::clearAll()
{
    setItems({});
    m_lineCount = 0;
    auto cleared = ensureStorageReady();
    if (cleared)
        cleared = files::writeFileAtomically(m_fileURL, "");
    if (!cleared) {
        log("RecentHistoryStore clearAll failed: " + cleared.error().describe());
        return false;
    }
    return true;
}

void RecentHistoryStore::reloadFromDisk()
{
    const auto failed = [this](const files::FileError &error) {
        m_lineCount = 0;
        setItems({});
        log("RecentHistoryStore reload failed: " + error.describe());
    };
    if (auto ready = ensureStorageReady(); !ready)
        return failed(ready.error());
    const auto estimate = estimateLineCount();
    if (!estimate)
        return failed(estimate.error());
    const auto lines = readLastLines(m_fileURL, m_maxHistory);
    if (!lines)
        return failed(lines.error());

    m_lineCount = *estimate;
    std::vector<RecentHistoryItem> items;
    items.reserve(lines->size());
    // The limit was applied to lines, not records: if 3 of 50 lines do not decode, 47 items remain
    // and no older lines are fetched. The order is already newest first, as the list needs.
    for (const auto &line : *lines) {
        if (auto item = decodeItem(line))
            items.push_back(std::move(*item));
    }
    setItems(std::move(items));
}

void RecentHistoryStore::setItems(std::vector<RecentHistoryItem> items)
{
    // Ids are compared too, and decoding gives each item a fresh one, so reloading an unchanged
    // file that holds records still emits.
    if (items == m_items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void RecentHistoryStore::log(const std::string &line) const
{
    if (m_log)
        m_log(line);
    else
        qWarning("%s", line.c_str());
}

RecentHistoryStore::FileResult RecentHistoryStore::ensureStorageReady() const
{
    // The folder comes first because open() cannot create a file in a missing one.
    if (auto folder = files::ensurePrivateFolder(m_fileURL.parent_path()); !folder)
        return folder;
    std::error_code ignored;
    // An error in this check also reads as "does not exist"; O_EXCL then keeps the open from
    // touching a file that is there after all.
    if (!std::filesystem::exists(m_fileURL, ignored)) {
        // Not checked: a failure here shows when the file is opened.
        const int fd = ::open(m_fileURL.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            (void)::close(fd);
    }
    return {};
}

Result<long long, files::FileError> RecentHistoryStore::estimateLineCount() const
{
    struct stat info {};
    if (::stat(m_fileURL.c_str(), &info) != 0)
        return fail(makeError("Could not read file attributes", m_fileURL, errno));
    const long long size = info.st_size;
    if (size <= 0)
        return 0LL;
    // Division would give 0 for a short file that still holds something.
    if (size < kBytesPerEstimatedLine)
        return 1LL;
    // Rounds down, so 250 bytes count as 2 lines. Records longer than 100 bytes are overcounted,
    // which brings the first rewrite after a load forward; shorter ones delay it.
    return size / kBytesPerEstimatedLine;
}

RecentHistoryStore::FileResult RecentHistoryStore::appendLine(const RecentHistoryItem &item) const
{
    std::string line = encodeLine(item);
    // Reading is needed for the check of the last byte, and O_APPEND puts the write at the end of
    // the file.
    const int fd = ::open(m_fileURL.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return fail(makeError("Could not open file", m_fileURL, errno));
    // A last line without its line feed gets one first, so that the new record
    // never shares a line with it (which would make both unreadable).
    auto torn = endsWithoutLineFeed(fd, m_fileURL);
    FileResult result;
    if (!torn) {
        result = fail(std::move(torn.error()));
    } else {
        if (*torn)
            line.insert(line.begin(), '\n');
        // errno has to be taken before close(), which may overwrite it.
        if (!files::writeAll(fd, line))
            result = fail(makeError("Could not write file", m_fileURL, errno));
    }
    // Closing forces nothing to disk; an error here loses nothing written.
    (void)::close(fd);
    return result;
}

RecentHistoryStore::FileResult RecentHistoryStore::compactFile(int limit)
{
    // Lines are copied as text without decoding, so members this code does not know survive, and
    // so do lines that hold no valid record. Blank lines and invalid UTF-8 are dropped.
    const auto lines = readLastLines(m_fileURL, std::max(1, limit));
    if (!lines)
        return fail(lines.error());
    std::string bytes;
    // The tail comes newest first but the file runs oldest first; without the reversal the next
    // load would take the oldest record for the newest.
    for (const auto &line : *lines | std::views::reverse) {
        bytes += line;
        bytes += '\n';
    }
    const auto temporary = m_fileURL.parent_path() / (m_fileURL.filename().string() + ".tmp");
    if (auto written = files::writeFileAtomically(temporary, bytes); !written)
        return written;
    // The temporary file lies in the same folder, so the rename replaces the old file in one step.
    // If it fails, the history file is unchanged and the temporary one stays behind.
    if (::rename(temporary.c_str(), m_fileURL.c_str()) != 0)
        return fail(makeError("Could not replace file", m_fileURL, errno));
    // Can be less than the limit when the file had fewer usable lines.
    m_lineCount = static_cast<long long>(lines->size());
    return {};
}

} // namespace quillo::history
