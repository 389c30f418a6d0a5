#pragma once
// The recent dictations: a list of RecentHistoryItem, newest first and at most
// maxHistory long, kept in the JSON-lines file history.jsonl in the data
// folder ($XDG_DATA_HOME/Quillo). The application makes one store and hands
// it to the central model, which appends each inserted text, and to the main
// window, which lists items() and clears them.
//
// Loading reads only the file's newest lines (HistoryTail.h). Each append
// adds one line; once the store counts more than twice maxHistory lines it
// rewrites the file down to the newest maxHistory through history.jsonl.tmp
// and a rename. The folder is 0700, the files 0600. Errors are written to the
// log sink and never reach the caller, except that clearAll() says whether
// the file was emptied.
//
// Lives on the main thread; every call, file work included, runs there
// synchronously. One process writes the file (the single-instance guard).
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/Result.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/core/TranscriptionPipelineContext.h"
#include "quillo/history/RecentHistoryItem.h"

namespace quillo::history {

class RecentHistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxHistory = 50;

    using LogSink = std::function<void(const std::string &line)>;

    struct Options {
        std::optional<std::filesystem::path> fileURL; // defaultFileURL() when absent
        int maxHistory = kDefaultMaxHistory;           // raised to 1 when smaller
        LogSink log;                                   // stderr when empty
    };

    // Loads the file (creating the folder and an empty file when missing).
    explicit RecentHistoryStore(Options options, QObject *parent = nullptr);
    ~RecentHistoryStore() override;

    // <data folder>/history.jsonl.
    static std::filesystem::path defaultFileURL(const paths::EnvLookup &env = paths::processEnvironment());

    const std::vector<RecentHistoryItem> &items() const { return m_items; }
    const std::filesystem::path &fileURL() const { return m_fileURL; }
    int maxHistory() const { return m_maxHistory; }
    // The store's count of lines in the file: estimated from the size after a
    // load (100 bytes a line), exact after a compaction, one more per append,
    // 0 after a clear or a failed load.
    long long lineCount() const { return m_lineCount; }

    // Remembers an inserted text (trimmed; blank text is ignored) with its
    // context at `at`: first in the list at once, then one line in the file.
    void append(std::string_view text, std::optional<core::TranscriptionPipelineContext> context, Timestamp at);
    // Empties the list and the file. False when the file could not be emptied:
    // its records would come back at the next load.
    bool clearAll();
    // Replaces the list by the newest readable records of the file.
    void reloadFromDisk();

Q_SIGNALS:
    // After every change of items(); never for an equal list.
    void itemsChanged();

private:
    using FileResult = Result<void, files::FileError>;

    void setItems(std::vector<RecentHistoryItem> items);
    void log(const std::string &line) const;

    FileResult ensureStorageReady() const;
    Result<long long, files::FileError> estimateLineCount() const;
    FileResult appendLine(const RecentHistoryItem &item) const;
    FileResult compactFile(int limit);

    std::filesystem::path m_fileURL;
    int m_maxHistory;
    LogSink m_log;
    long long m_lineCount = 0;
    std::vector<RecentHistoryItem> m_items;
};

} // namespace quillo::history
