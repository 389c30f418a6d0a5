/*
 * Keeps the hotword document on disk and a copy in memory in step with each other. The public
 * calls wrap loadNow() and saveNow() in jobs for a private pool; the coroutines await the job's
 * future, while saveAndWait() blocks on it. Both workers use m_cachedDocument and
 * m_cachedModificationDate, which carry no lock, so they belong inside such jobs. A load reads and
 * decodes the file only when its date differs from the cached one; a save writes first and updates
 * the cache afterwards.
 */
#include "quillo/hotword/HotwordStore.h"

#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <system_error>

namespace quillo::hotword {
namespace {

HotwordStoreError fromFileError(HotwordStoreErrorKind kind, const files::FileError &error)
{
    return {kind, error.describe()};
}

} // namespace

std::string_view describe(HotwordStoreErrorKind kind)
{
    switch (kind) {
    case HotwordStoreErrorKind::folderFailed:
        return "The hotword folder could not be created.";
    case HotwordStoreErrorKind::writeFailed:
        return "The hotword file could not be written.";
    case HotwordStoreErrorKind::attributesFailed:
        return "The hotword file's modification time could not be read.";
    case HotwordStoreErrorKind::readFailed:
        return "The hotword file could not be read.";
    case HotwordStoreErrorKind::decodeFailed:
        return "The hotword file is not a valid hotword list.";
    }
    // Reached only by a value outside the enumerators. With no default label, the compiler can
    // warn about a new kind that has no text.
    return "The hotword file could not be read.";
}

std::string HotwordStoreError::description() const
{
    std::string text(describe(kind));
    // For example attributesFailed with "/d/hotwords.json: Permission denied" gives "The hotword
    // file's modification time could not be read. /d/hotwords.json: Permission denied".
    if (!detail.empty())
        text += " " + detail;
    return text;
}

HotwordStore::HotwordStore(std::filesystem::path fileURL)
    : m_fileURL(std::move(fileURL)), m_executor(std::make_unique<QThreadPool>())
{
    // A second pool thread would let two jobs touch the cache members at once, and another write
    // slip between the load and the save of modify().
    m_executor->setMaxThreadCount(1);
}

HotwordStore::~HotwordStore()
{
    // Jobs hold a plain pointer to this store, so they must finish while its members still exist.
    m_executor->waitForDone();
}

HotwordStore &HotwordStore::shared()
{
    // Never destroyed: a call may still be running when static destruction starts.
    static auto *store = new HotwordStore(defaultFileURL());
    return *store;
}

std::filesystem::path HotwordStore::defaultFileURL()
{
    return paths::resolveFolders().data / "hotwords.json";
}

// A QCoro::Task starts eagerly, so the job is queued when load() is called; co_await only waits
// for its result.
QCoro::Task<Result<domain::HotwordDocument, HotwordStoreError>> HotwordStore::load()
{
    // The future is a named local: GCC 12 mishandles lambda temporaries inside
    // a co_await expression.
    auto future = QtConcurrent::run(m_executor.get(), [this] { return loadNow(); });
    co_return co_await future;
}

QCoro::Task<Result<void, HotwordStoreError>> HotwordStore::save(domain::HotwordDocument document)
{
    auto future = QtConcurrent::run(m_executor.get(), [this, document = std::move(document)]() mutable {
        return saveNow(std::move(document));
    });
    co_return co_await future;
}

Result<void, HotwordStoreError> HotwordStore::saveAndWait(domain::HotwordDocument document)
{
    auto future = QtConcurrent::run(m_executor.get(), [this, document = std::move(document)]() mutable {
        return saveNow(std::move(document));
    });
    future.waitForFinished();
    return future.result();
}

QCoro::Task<Result<std::vector<std::string>, HotwordStoreError>> HotwordStore::enabledTerms()
{
    auto future = QtConcurrent::run(m_executor.get(), [this]() -> Result<std::vector<std::string>, HotwordStoreError> {
        // Going through loadNow() means that this call, too, creates a missing file and picks up a
        // changed one.
        auto document = loadNow();
        if (!document)
            return fail(std::move(document.error()));
        return domain::HotwordTermUtilities::enabledTerms(*document);
    });
    co_return co_await future;
}

QCoro::Task<Result<domain::HotwordDocument, HotwordStoreError>> HotwordStore::modify(Change change)
{
    auto future = QtConcurrent::run(m_executor.get(),
                                    [this, change = std::move(change)]() -> Result<domain::HotwordDocument, HotwordStoreError> {
                                        auto document = loadNow();
                                        if (!document)
                                            return fail(std::move(document.error()));
                                        // loadNow() returned a copy, so nothing `change` does to
                                        // it reaches the cache before saveNow() has written the
                                        // file.
                                        domain::HotwordDocument changed = change(std::move(*document));
                                        if (auto saved = saveNow(changed); !saved)
                                            return fail(std::move(saved.error()));
                                        return changed;
                                    });
    co_return co_await future;
}

Result<domain::HotwordDocument, HotwordStoreError> HotwordStore::loadNow()
{
    std::error_code error;
    // A missing file gives false without an error. An error means the answer is unknown, and
    // treating that as missing would replace an existing document with an empty one.
    const bool exists = std::filesystem::exists(m_fileURL, error);
    if (error)
        return fail(HotwordStoreError{HotwordStoreErrorKind::attributesFailed, m_fileURL.string() + ": " + error.message()});
    if (!exists) {
        if (auto made = ensureParentDirectory(); !made)
            return fail(std::move(made.error()));
        if (auto written = writeAtomically(domain::encodeHotwordDocument(domain::HotwordDocument::empty())); !written)
            return fail(std::move(written.error()));
    }
    // The date is read before the contents. If another program replaces the file in between, the
    // new contents are cached under the older date and the next load reads again; the other order
    // could keep old contents under the new date.
    const auto date = currentModificationDate();
    if (!date)
        return fail(date.error());
    // Compared for equality, not for newer: with 10:05 cached, a file restored with the date 10:00
    // is read again too.
    if (m_cachedDocument && m_cachedModificationDate == *date)
        return *m_cachedDocument;

    const auto bytes = files::readFile(m_fileURL);
    if (!bytes)
        return fail(fromFileError(HotwordStoreErrorKind::readFailed, bytes.error()));
    auto document = domain::decodeHotwordDocument(*bytes);
    // Returning here leaves the previous document and its date cached, so the next load tries the
    // file again.
    if (!document)
        return fail(HotwordStoreError{HotwordStoreErrorKind::decodeFailed, document.error().message()});
    m_cachedDocument = *document;
    m_cachedModificationDate = *date;
    return std::move(*document);
}

Result<void, HotwordStoreError> HotwordStore::saveNow(domain::HotwordDocument document)
{
    if (auto made = ensureParentDirectory(); !made)
        return made;
    if (auto written = writeAtomically(domain::encodeHotwordDocument(document)); !written)
        return written;
    m_cachedDocument = std::move(document);
    // When the date cannot be read, the new document stays cached with the old
    // date, so the next load sees a difference and reads the file again.
    const auto date = currentModificationDate();
    if (!date)
        return fail(date.error());
    m_cachedModificationDate = *date;
    return {};
}

Result<void, HotwordStoreError> HotwordStore::ensureParentDirectory() const
{
    if (auto made = files::ensurePrivateFolder(m_fileURL.parent_path()); !made)
        return fail(fromFileError(HotwordStoreErrorKind::folderFailed, made.error()));
    return {};
}

Result<HotwordStore::ModificationTime, HotwordStoreError> HotwordStore::currentModificationDate() const
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(m_fileURL, error);
    if (error)
        return fail(HotwordStoreError{HotwordStoreErrorKind::attributesFailed, m_fileURL.string() + ": " + error.message()});
    // Wrapped in the optional type of the cached date, where no value means that nothing has been
    // cached yet.
    return ModificationTime(time);
}

Result<void, HotwordStoreError> HotwordStore::writeAtomically(std::string_view bytes) const
{
    if (auto written = files::writeFileAtomically(m_fileURL, bytes); !written)
        return fail(fromFileError(HotwordStoreErrorKind::writeFailed, written.error()));
    return {};
}

} // namespace quillo::hotword
