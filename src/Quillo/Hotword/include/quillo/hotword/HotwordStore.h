#pragma once
// The one process-wide store of the hotword document, hotwords.json in the
// data folder ($XDG_DATA_HOME/Quillo). It runs one call at a time on its own
// serial executor, never on the caller's thread; callers on the main thread
// await it and resume there. A load costs one attribute query while the
// file's modification time is unchanged; a change by another program is
// picked up at the next load. Writes replace the file atomically (0600 in a
// 0700 folder). A failed read or write leaves the cache and the file as they
// were.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include "quillo/bridge/Result.h"
#include "quillo/domain/Hotword/HotwordDocument.h"

namespace quillo::hotword {

enum class HotwordStoreErrorKind {
    folderFailed,     // the parent folder could not be created
    writeFailed,      // the file could not be written
    attributesFailed, // the file's modification time could not be read
    readFailed,       // the file could not be read
    decodeFailed,     // the file's contents are not a hotword document
};

std::string_view describe(HotwordStoreErrorKind kind);

struct HotwordStoreError {
    HotwordStoreErrorKind kind = HotwordStoreErrorKind::readFailed;
    std::string detail; // the path and system message, or where decoding failed
    // describe(kind) followed by the detail.
    std::string description() const;
};

class HotwordStore {
public:
    explicit HotwordStore(std::filesystem::path fileURL);
    ~HotwordStore();
    HotwordStore(const HotwordStore &) = delete;
    HotwordStore &operator=(const HotwordStore &) = delete;

    // The process-wide store on defaultFileURL(), created on first use.
    static HotwordStore &shared();
    // <data folder>/hotwords.json.
    static std::filesystem::path defaultFileURL();

    const std::filesystem::path &fileURL() const { return m_fileURL; }

    // The current document; a missing file is created holding no groups.
    QCoro::Task<Result<domain::HotwordDocument, HotwordStoreError>> load();
    // Writes the document and makes it the cached one.
    QCoro::Task<Result<void, HotwordStoreError>> save(domain::HotwordDocument document);
    // The same write, after every call already queued, waited for on the
    // calling thread: the last save of an editor that goes away. Blocks for
    // one file write; never call it from the store's own executor.
    Result<void, HotwordStoreError> saveAndWait(domain::HotwordDocument document);
    // The terms of enabled entries of enabled groups, trimmed and deduplicated.
    QCoro::Task<Result<std::vector<std::string>, HotwordStoreError>> enabledTerms();

    // Loads the document, hands it to `change` and saves what `change`
    // returns, as one call: no other call of this store runs in between, so
    // a write made meanwhile is neither lost nor overwritten. `change` runs on
    // the store's executor (it must not touch main-thread objects) and must not
    // call the store. Returns the saved document; a failed load or save
    // leaves the file and the cache as they were.
    using Change = std::function<domain::HotwordDocument(domain::HotwordDocument)>;
    QCoro::Task<Result<domain::HotwordDocument, HotwordStoreError>> modify(Change change);

private:
    using ModificationTime = std::optional<std::filesystem::file_time_type>;

    // Run on the executor only.
    Result<domain::HotwordDocument, HotwordStoreError> loadNow();
    Result<void, HotwordStoreError> saveNow(domain::HotwordDocument document);
    Result<void, HotwordStoreError> ensureParentDirectory() const;
    Result<ModificationTime, HotwordStoreError> currentModificationDate() const;
    Result<void, HotwordStoreError> writeAtomically(std::string_view bytes) const;

    std::filesystem::path m_fileURL;
    std::optional<domain::HotwordDocument> m_cachedDocument;
    ModificationTime m_cachedModificationDate;
    std::unique_ptr<QThreadPool> m_executor; // one thread: one call at a time, in order
};

} // namespace quillo::hotword
