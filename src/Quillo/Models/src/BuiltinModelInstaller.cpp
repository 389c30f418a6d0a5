/*
 * Fetches a model archive, unpacks it and swaps the result into the models root. A call to
 * install() replaces the shared current cancellation source and starts runInstallation(), which
 * awaits work() and turns failures after a cancel into a plain cancellation. In work(), the
 * archive goes through download() and its sink to disk, then to a worker thread for unpacking, and
 * the checked folder is moved into place last. Until that move an earlier installation is
 * untouched, and temporary files are removed by a destructor on each way out.
 */
#include "quillo/models/BuiltinModelInstaller.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/models/TarGzExtraction.h"

namespace quillo::models {

namespace fs = std::filesystem;
using Error = BuiltinModelInstallerError;
using Code = BuiltinModelInstallerErrorCode;

namespace {

constexpr qsizetype kWriteChunk = 65536;
constexpr auto kReportInterval = std::chrono::milliseconds(500);

// Looks at the entry itself and not at a link's target, so a dangling link counts as existing and
// gets moved aside like a folder. A lookup that fails counts as absent.
bool entryExists(const fs::path &path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Only these two markers identify the folder; the full list of required files is checked later, so
// that an incomplete package can be reported with the names it lacks.
bool isModelFolder(const fs::path &folder)
{
    std::error_code error;
    return fs::exists(folder / "config.json", error) && fs::exists(folder / "model.safetensors", error);
}

// Gives an empty list when the folder cannot be opened, and what was gathered so far when listing
// breaks off. Links to folders count as folders, and the order is that of the file system.
std::vector<fs::path> visibleFolders(const fs::path &folder)
{
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return folders;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::error_code kindError;
        if (!it->path().filename().string().starts_with(".") && it->is_directory(kindError))
            folders.push_back(it->path());
    }
    return folders;
}

// The download folder lies in the shared temporary folder: it must be ours and
// closed to others, or someone else could swap the archive before it is unpacked.
std::optional<Error> checkPrivateFolder(const fs::path &folder)
{
    // lstat does not follow a link, so a link in place of the folder fails the directory test
    // below even when its target is a proper folder.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return Error::fileFailure(folder, std::error_code(errno, std::generic_category()));
    // Only write access by group or others is refused: mode 0755 passes, 0775 does not.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error::fileFailure(folder, std::make_error_code(std::errc::permission_denied));
    return std::nullopt;
}

std::string uniqueSuffix()
{
    return Uuid::random().toString();
}

// Removes the attempt's archive and partial folder however the attempt ends.
struct Leftovers {
    fs::path archive;
    fs::path partial;
    ~Leftovers()
    {
        std::error_code ignored; // both names are unique to this attempt; a leftover collides with nothing
        if (!archive.empty())
            fs::remove(archive, ignored);
        if (!partial.empty())
            fs::remove_all(partial, ignored);
    }
};

// Deletes a reply once its signal that resumed us has returned.
struct ReplyHolder {
    QPointer<QNetworkReply> reply;
    ~ReplyHolder()
    {
        // The awaiting coroutine may be running inside the reply's own finished signal, so
        // deleting the reply directly would destroy an object still in use. Disconnecting first
        // keeps later signals from reaching handlers that refer to the sink.
        if (reply) {
            reply->disconnect();
            reply->deleteLater();
        }
    }
};

// Receives the body: the status and size checks before anything is written,
// the size cap on every arrival (the announced length may lie or be missing),
// buffered writes of 64 KiB, and progress at most every half second plus once
// at the end.
class DownloadSink {
public:
    DownloadSink(fs::path destination, BuiltinModelInstaller::DownloadProgress onProgress, async::Clock &clock,
                 std::uint64_t maxBytes)
        : m_destination(std::move(destination)), m_onProgress(std::move(onProgress)), m_clock(clock),
          m_maxBytes(maxBytes)
    {
        m_buffer.reserve(kWriteChunk);
    }
    ~DownloadSink()
    {
        if (m_fd >= 0)
            ::close(m_fd); // a failed close loses nothing we still need
    }
    DownloadSink(const DownloadSink &) = delete;
    DownloadSink &operator=(const DownloadSink &) = delete;

    // Set once the sink itself has ended the transfer. The coroutine must read it before the
    // reply's error, which after an abort would only say that the operation was cancelled.
    std::optional<Error> failure;

    void receive(QNetworkReply &reply, const async::CancellationToken &cancel)
    {
        if (failure)
            return;
        // These checks run on the first arrival only; m_started becomes true when the file has
        // been opened, so an error page's body never reaches the disk.
        if (!m_started) {
            const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) {
                stop(reply, Error::simple(Code::invalidResponse));
                return;
            }
            if (status.toInt() < 200 || status.toInt() > 299) {
                stop(reply, Error::fromHttpStatus(status.toInt()));
                return;
            }
            const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
            // -1 stands for an unannounced length. That and 0 both pass the check below and leave
            // the limit to the count of bytes received.
            m_expected = length.isValid() ? length.toLongLong() : -1;
            if (m_expected > 0 && static_cast<std::uint64_t>(m_expected) > m_maxBytes) {
                stop(reply, Error::tooLarge(m_maxBytes));
                return;
            }
            if (auto opened = open()) {
                stop(reply, *opened);
                return;
            }
        }
        if (cancel.isCancelled()) {
            reply.abort(); // ends as cancelled once the reply finishes
            return;
        }
        const QByteArray chunk = reply.readAll();
        // Counted before the chunk is buffered, so the file never holds more than the cap. With a
        // cap of 100 bytes and 90 received, a chunk of 10 is accepted and one of 11 stops the
        // transfer.
        if (m_received + static_cast<std::uint64_t>(chunk.size()) > m_maxBytes) {
            stop(reply, Error::tooLarge(m_maxBytes));
            return;
        }
        m_received += static_cast<std::uint64_t>(chunk.size());
        m_buffer.append(chunk);
        // A chunk is appended whole, so the buffer can exceed 64 KiB before it is written: 60000
        // bytes followed by 10000 go out as 70000.
        if (m_buffer.size() >= kWriteChunk) {
            if (auto written = flush()) {
                stop(reply, *written);
                return;
            }
        }
        if (m_clock.now() - m_lastReportTime >= kReportInterval)
            report();
    }

    // After a 2xx reply ended: the file exists even for an empty body, the rest
    // of the buffer is written and one last report goes out.
    std::optional<Error> finish()
    {
        // With an empty body no arrival has opened the file yet. The caller must have checked the
        // status itself by then, since receive() may never have done so.
        if (!m_started)
            if (auto opened = open())
                return opened;
        if (auto written = flush())
            return written;
        report();
        ::close(m_fd); // the data is written; an error of the close is ignored
        m_fd = -1;
        return std::nullopt;
    }

private:
    void stop(QNetworkReply &reply, Error error)
    {
        // Recorded before the abort, because aborting finishes the reply and the waiting coroutine
        // then looks for the reason here.
        failure = std::move(error);
        reply.abort();
    }

    std::optional<Error> open()
    {
        std::error_code ignored; // whatever was there is replaced; a failure shows in the open below
        fs::remove(m_destination, ignored);
        // O_EXCL with O_NOFOLLOW makes the open fail if anything, even a link, has appeared at the
        // path since the removal. Mode 0600 keeps the archive readable by its owner alone.
        m_fd = ::open(m_destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return Error::fileFailure(m_destination, std::error_code(errno, std::generic_category()));
        m_started = true;
        // The first rate is measured from here, so connecting and waiting for the server do not
        // lower it.
        m_lastReportTime = m_clock.now();
        return std::nullopt;
    }

    std::optional<Error> flush()
    {
        const char *data = m_buffer.constData();
        qsizetype left = m_buffer.size();
        // write() may take fewer bytes than offered, so the loop moves on by the amount taken; an
        // interrupted call is repeated with the same data.
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<std::size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Error::fileFailure(m_destination, std::error_code(errno, std::generic_category()));
            data += n;
            left -= n;
        }
        m_buffer.clear(); // keeps its capacity
        return std::nullopt;
    }

    void report()
    {
        const auto now = m_clock.now();
        // The floor of one millisecond prevents a division by zero when the last report follows
        // directly on another. The rate covers only the bytes since the previous report: 5242880
        // bytes in 0.5 s show as 10.0 MB/s.
        const double elapsed = std::max(std::chrono::duration<double>(now - m_lastReportTime).count(), 0.001);
        const double rate = static_cast<double>(m_received - m_reportedBytes) / elapsed / 1024.0 / 1024.0;
        const bool indeterminate = m_expected < 1;
        // The download fills the first 0.9 of the whole bar, leaving the rest to unpacking and
        // moving. Half of the announced length gives 0.45, and the min() holds the value at 0.9 if
        // more arrives than announced.
        const double fraction =
            indeterminate ? 0.0
                          : std::min(static_cast<double>(m_received) / static_cast<double>(m_expected), 1.0) * 0.9;
        if (m_onProgress)
            m_onProgress(fraction, "Downloading… " + QString::number(rate, 'f', 1).toStdString() + " MB/s",
                         indeterminate);
        m_lastReportTime = now;
        m_reportedBytes = m_received;
    }

    fs::path m_destination;
    BuiltinModelInstaller::DownloadProgress m_onProgress;
    async::Clock &m_clock;
    std::uint64_t m_maxBytes;
    int m_fd = -1;
    bool m_started = false;
    QByteArray m_buffer;
    qint64 m_expected = -1;
    std::uint64_t m_received = 0;
    std::uint64_t m_reportedBytes = 0;
    async::MonotonicTime m_lastReportTime{};
};

// Unpacks on a worker thread. Made outside the coroutine: a lambda temporary
// inside a co_await expression is miscompiled by GCC 12.
QFuture<Result<void, TarGzExtractionFailure>> startExtraction(fs::path archive, fs::path folder, std::uint64_t limit)
{
    // The paths are moved into the task, so the worker does not depend on the coroutine's
    // variables.
    return QtConcurrent::run([archive = std::move(archive), folder = std::move(folder), limit] {
        return extractTarGz(archive, folder, limit);
    });
}

Error networkError(const QNetworkReply &reply)
{
    // Our own cancellation is told apart by the caller; an abort we did not ask
    // for is the transfer time-out.
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return Error::networkFailure("the server stopped sending data");
    return Error::networkFailure(reply.errorString().toStdString());
}

} // namespace

BuiltinModelInstaller::BuiltinModelInstaller() : BuiltinModelInstaller(Options{}) {}

BuiltinModelInstaller::BuiltinModelInstaller(Options options)
    : m_options(std::move(options)), m_network(std::make_unique<QNetworkAccessManager>())
{
    // Fills in only what the caller left unset. Later code uses the clock and the move function
    // without testing them, so both must be set when the constructor ends.
    if (m_options.modelsRoot.empty())
        m_options.modelsRoot = MLXModelDirectoryResolver::modelsRootDirectory();
    if (m_options.downloadFolder.empty())
        m_options.downloadFolder = defaultDownloadFolder();
    if (!m_options.clock)
        m_options.clock = &async::SystemClock::shared();
    if (!m_options.moveItem)
        m_options.moveItem = &BuiltinModelInstaller::moveFileSystemItem;
}

BuiltinModelInstaller::~BuiltinModelInstaller()
{
    if (m_current)
        m_current->cancel();
}

fs::path BuiltinModelInstaller::defaultDownloadFolder(const paths::EnvLookup &env)
{
    // The user's own cache folder: a shared temporary folder could be taken
    // (or watched) by another account.
    fs::path cache = paths::homeFolder(env) / ".cache";
    // An empty or relative value is ignored and the home folder's cache is kept. With
    // "/data/cache" the result is "/data/cache/Quillo/ModelDownloads".
    if (const auto value = env("XDG_CACHE_HOME"); value && fs::path(*value).is_absolute())
        cache = *value;
    return cache / "Quillo" / "ModelDownloads";
}

bool BuiltinModelInstaller::isAllowedDownloadURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

fs::path BuiltinModelInstaller::findModelDir(const fs::path &folder)
{
    if (isModelFolder(folder))
        return folder;
    // The whole first level is tested before any second level, so a model folder directly below
    // wins over a deeper one in an earlier sibling. When nothing matches, the starting folder is
    // returned and the caller's file check reports what is missing.
    const auto firstLevel = visibleFolders(folder);
    for (const auto &child : firstLevel)
        if (isModelFolder(child))
            return child;
    for (const auto &child : firstLevel)
        for (const auto &grandchild : visibleFolders(child))
            if (isModelFolder(grandchild))
                return grandchild;
    return folder;
}

std::error_code BuiltinModelInstaller::moveFileSystemItem(const fs::path &from, const fs::path &to)
{
    std::error_code error;
    fs::rename(from, to, error);
    // Success leaves here too, since an empty error also differs from cross_device_link. Only a
    // move between file systems goes on to the copy.
    if (error != std::errc::cross_device_link)
        return error;
    // Another file system (a temporary folder in memory, a separate home):
    // copy beside the destination, then rename, so no half copy is ever at `to`.
    std::error_code ignored; // the staging copy is ours alone
    const fs::path staging = to.parent_path() / (to.filename().string() + ".partial-" + uniqueSuffix());
    fs::copy(from, staging, fs::copy_options::recursive, error);
    if (!error)
        fs::rename(staging, to, error);
    if (error) {
        fs::remove_all(staging, ignored);
        return error;
    }
    // The source is removed only once the destination is complete; a failure to remove it does not
    // turn the move into an error.
    fs::remove_all(from, ignored);
    return {};
}

QCoro::Task<Result<void, Error>> BuiltinModelInstaller::install(ModelPreset preset, InstallProgress progress,
                                                                async::CancellationToken cancel)
{
    // Only one source is current, so the running installation is told to stop before its source is
    // replaced. It still ends in its own time, holding its own reference to that source.
    if (m_current)
        m_current->cancel();
    // The source and its token are made here, not inside the coroutine, and handed in.
    auto source = std::make_shared<async::CancellationSource>(cancel);
    m_current = source;
    auto token = source->token();
    return runInstallation(std::move(preset), std::move(progress), std::move(source), std::move(token));
}

QCoro::Task<Result<void, Error>> BuiltinModelInstaller::runInstallation(ModelPreset preset, InstallProgress progress,
                                                                        std::shared_ptr<async::CancellationSource> source,
                                                                        async::CancellationToken token)
{
    auto result = co_await work(std::move(preset), std::move(progress), token);
    // A newer installation may have taken the slot while this one was waiting. Clearing it then
    // would leave the newer one beyond the reach of the next install() call and of the destructor.
    if (m_current == source)
        m_current.reset();
    // An abort can surface as a network or file error, so any failure after a cancel is reported
    // as cancelled. A success stands even if the cancel came too late.
    if (!result && source->isCancelled())
        co_return fail(Error::cancelledError());
    co_return result;
}

QCoro::Task<Result<void, Error>> BuiltinModelInstaller::work(ModelPreset preset, InstallProgress progress,
                                                             async::CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return fail(Error::cancelledError());
    // The identifier becomes part of the archive, partial, backup and destination paths below; a
    // name such as ".." would lead out of the models root.
    if (!MLXModelDirectoryResolver::isValidModelFolderName(preset.modelId))
        co_return fail(Error::fileFailure(preset.modelId, std::make_error_code(std::errc::invalid_argument)));
    const fs::path root = m_options.modelsRoot;
    const fs::path downloads = m_options.downloadFolder;
    if (auto made = files::ensurePrivateFolder(root); !made)
        co_return fail(Error::fileFailure(made.error().path, made.error().code));
    // A folder that cannot be made shows in the check that follows.
    (void)files::ensurePrivateFolder(downloads);
    if (auto unsafe = checkPrivateFolder(downloads))
        co_return fail(*unsafe);

    Leftovers leftovers;
    leftovers.archive = downloads / (preset.modelId + "-" + uniqueSuffix() + ".tar.gz");
    if (progress)
        progress(0.0, "Downloading…", true);
    // The callback is passed as a copy because the later stages still report through it. The
    // download stays within 0 to 0.9, followed by 0.92, 0.97 and 1.0.
    auto downloaded = co_await download(preset.downloadURL, leftovers.archive, progress, cancel);
    if (!downloaded)
        co_return fail(downloaded.error());
    if (cancel.isCancelled())
        co_return fail(Error::cancelledError());
    if (progress)
        progress(0.92, "Extracting…", false);

    leftovers.partial = downloads / (preset.modelId + ".partial-" + uniqueSuffix());
    std::error_code error;
    fs::remove_all(leftovers.partial, error);
    // A success clears the error left by the removal above, so the test below judges only whether
    // the folder could be created.
    fs::create_directory(leftovers.partial, error);
    if (error)
        co_return fail(Error::fileFailure(leftovers.partial, error));
    auto extraction = startExtraction(leftovers.archive, leftovers.partial, m_options.maxExtractedBytes);
    // The main thread's event loop keeps running meanwhile. The worker gets no cancellation token,
    // so a cancel during unpacking takes effect at the check after it.
    auto extracted = co_await extraction;
    if (!extracted)
        co_return fail(Error::tarFailure(extracted.error().status, extracted.error().message));
    // Removed early to free its disk space before the move, which may have to copy the model to
    // another file system. The destructor's later attempt then finds nothing.
    fs::remove(leftovers.archive, error);
    // The last point at which a cancel is honoured. Nothing below suspends, so the swap is not
    // interrupted by other work on this thread.
    if (cancel.isCancelled())
        co_return fail(Error::cancelledError());

    const fs::path modelFolder = findModelDir(leftovers.partial);
    if (auto missing = MLXModelDirectoryResolver::missingModelFiles(modelFolder); !missing.empty())
        co_return fail(Error::missing(std::move(missing)));
    if (progress)
        progress(0.97, "Installing…", false);

    const fs::path destination = root / preset.modelId;
    std::optional<fs::path> backup;
    // A folder cannot be renamed onto one that has content, so the earlier installation is first
    // moved aside. The backup lies in the same root, which normally makes this a plain rename.
    if (entryExists(destination)) {
        backup = root / (preset.modelId + ".old-" + uniqueSuffix());
        fs::remove_all(*backup, error);
        if (auto moved = m_options.moveItem(destination, *backup))
            co_return fail(Error::fileFailure(destination, moved));
    }
    // The model folder may be the partial folder itself or one nested in it; whatever remains
    // around it is removed by the destructor.
    if (auto moved = m_options.moveItem(modelFolder, destination)) {
        // Put the earlier installation back; should that fail too it stays
        // complete under its backup name.
        if (backup)
            (void)m_options.moveItem(*backup, destination);
        co_return fail(Error::fileFailure(destination, moved));
    }
    // Deleted only now that the new folder is in place. A failure here leaves the backup behind
    // but does not fail the installation.
    if (backup)
        fs::remove_all(*backup, error);
    if (progress)
        progress(1.0, "Installed", false);
    co_return {};
}

QCoro::Task<Result<void, Error>> BuiltinModelInstaller::download(QUrl url, fs::path destination,
                                                                 DownloadProgress onProgress,
                                                                 async::CancellationToken cancel)
{
    if (!isAllowedDownloadURL(url))
        co_return fail(Error::simple(Code::insecureURL));
    if (cancel.isCancelled())
        co_return fail(Error::cancelledError());

    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_options.transferTimeout.count()));
    // Every redirect is checked against the same rule as the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    // Declared before the reply holder: locals are destroyed in reverse order, so the reply is
    // disconnected while the sink its handlers refer to still exists.
    DownloadSink sink(std::move(destination), std::move(onProgress), *m_options.clock, m_options.maxDownloadBytes);
    ReplyHolder holder{m_network->get(request)};
    QNetworkReply *reply = holder.reply.data();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&sink, reply](const QUrl &target) {
        if (isAllowedDownloadURL(target)) {
            // Under the user-verified policy the reply waits for this signal before it follows the
            // redirect.
            Q_EMIT reply->redirectAllowed();
        } else {
            sink.failure = Error::simple(Code::insecureURL);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&sink, &cancel, reply] { sink.receive(*reply, cancel); });
    const auto registration = cancel.onCancel([guard = QPointer<QNetworkReply>(reply)] {
        // Queued: the canceller may be on another thread or deep in its own work.
        if (guard)
            QMetaObject::invokeMethod(
                guard.data(), [guard] { if (guard) guard->abort(); }, Qt::QueuedConnection);
    });

    co_await reply;

    // The order of these checks decides which error is reported. The sink's own reason comes first
    // and a cancel second, because both abort the reply and would otherwise look like a transfer
    // time-out.
    if (sink.failure)
        co_return fail(*sink.failure);
    if (cancel.isCancelled())
        co_return fail(Error::cancelledError());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return fail(networkError(*reply));
        co_return fail(Error::simple(Code::invalidResponse));
    }
    // Tested before the reply's error, since Qt also sets an error for answers such as 404 and the
    // status would be lost. An error after a 2xx status means that the body broke off.
    if (status.toInt() < 200 || status.toInt() > 299)
        co_return fail(Error::fromHttpStatus(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        co_return fail(networkError(*reply));
    // Data may still be waiting in the reply when it finishes. It goes through the same checks as
    // earlier arrivals, which is why the failure is tested once more.
    if (reply->bytesAvailable() > 0)
        sink.receive(*reply, cancel);
    if (sink.failure)
        co_return fail(*sink.failure);
    if (auto finished = sink.finish())
        co_return fail(*finished);
    co_return {};
}

} // namespace quillo::models
