/*
 * Finds, downloads, verifies, unpacks and installs a newer copy of the program, then starts it and
 * quits the running one. Updater forwards to Session, which moves through its stages in order: the
 * feed is fetched and parsed, the driver is asked, the archive is saved and its signature checked,
 * a worker unpacks it, and the driver is asked again before the install folder is replaced. The
 * steps share one set of per-update fields, which end() resets on cancel, failure or completion.
 * guarded() ties a callback to the update it was made for. start() must succeed before checks are
 * made.
 */
#include "quillo/update/Updater.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

#include "quillo/bridge/UrlRedaction.h"
#include "quillo/models/BuiltinModelInstaller.h"
#include "quillo/models/TarGzExtraction.h"
#include "quillo/update/Appcast.h"
#include "quillo/update/UpdateInstallation.h"

namespace quillo::update {

namespace fs = std::filesystem;

namespace {

// The two awaiting stages also filter answers: a second click belongs to the same generation, so
// only the stage tells that the first was already acted on.
enum class Stage { idle, checking, awaitingChoice, downloading, extracting, awaitingInstall };

UpdateItem itemFor(const AppcastItem &item)
{
    return {item.displayVersion, item.length};
}

// Empty when no HTTP answer came, for instance after a refused connection, so that callers can
// tell this from a bad status.
std::optional<int> statusOf(QNetworkReply &reply)
{
    const auto status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// Addresses pass through here before they are put into messages, so that these show the redacted
// form.
std::string addressText(const QUrl &url)
{
    return redactedUrl(url.toString().toStdString());
}

} // namespace

struct Updater::Session {
    Session(Updater &updater, UpdaterConfiguration configuration) : owner(updater), config(std::move(configuration))
    {
        // Each setting left empty gets its default here, so the rest of Session uses clock, launch
        // and quit without testing them. The default quit is queued and takes effect from the
        // event loop, after install() has returned.
        if (!config.clock)
            config.clock = &async::SystemClock::shared();
        if (!config.relaunchAfterPid)
            config.relaunchAfterPid = QCoreApplication::applicationPid();
        if (!config.launch)
            config.launch = [](const LaunchCommand &command) {
                return QProcess::startDetached(command.program, command.arguments);
            };
        if (!config.quit)
            config.quit = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); };
    }

    ~Session()
    {
        // Goes first: the driver may still hold callbacks, and they test this before touching the
        // session.
        alive.reset();
        config.clock->cancel(timer);
        // The worker writes into the staging folder and posts progress to context, so it has to
        // finish before end() removes the folder and the members go.
        if (extraction.isRunning())
            extraction.waitForFinished();
        end();
    }

    Updater &owner;
    UpdaterConfiguration config;
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    // Receiver of the reply and watcher connections, so that end() can cut a reply off with one
    // disconnect; queued progress runs in its thread.
    QObject context;
    // Only its lifetime counts, not the number: guarded() callbacks hold it weakly.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    bool started = false;
    // Kept so that later calls of start() and checkForUpdates() give the same reason.
    std::optional<std::string> startError;
    QUrl feedUrl;
    QByteArray publicKey;
    async::TimerId timer = async::kNoTimer;

    // The update under way; `generation` changes whenever it ends, so replies
    // and callbacks of an earlier one are ignored.
    Stage stage = Stage::idle;
    bool userInitiated = false;
    std::uint64_t generation = 0;
    QPointer<QNetworkReply> reply;
    // Our own reason for aborting a transfer. It is set before abort(), and transferFailure()
    // prefers it to the general error that the abort leaves on the reply.
    std::optional<std::string> transferRefusal;
    // Set by feedArrived() before any later stage reads it; end() leaves it and the next update
    // found overwrites it.
    std::optional<AppcastItem> item;
    std::unique_ptr<QTemporaryDir> downloadFolder;
    std::unique_ptr<QFile> archive;
    // Bytes of the archive taken so far, checked against the size limit and then against the
    // announced length.
    std::uint64_t received = 0;
    bool lengthReported = false;
    QFuture<std::optional<std::string>> extraction;
    // The folder the archive is unpacked into, and the copy of the program found there. A
    // non-empty staging is deleted by end().
    fs::path staging;
    fs::path staged;

    UpdaterUserDriver &driver() { return owner.m_driver; }
    UpdaterDelegate &delegate() { return owner.m_delegate; }

    QNetworkAccessManager &network()
    {
        if (config.network)
            return *config.network;
        if (!ownNetwork)
            ownNetwork = std::make_unique<QNetworkAccessManager>();
        return *ownNetwork;
    }

    // Runs `action` only while this updater exists and the update of
    // `expected` is still the current one: replies handed to the driver may be
    // called late, or more than once.
    template <typename Action>
    auto guarded(Action action)
    {
        // The generation is captured when the wrapper is made, so it must be made after end() has
        // raised the number. If check() raises it to 5, its callbacks carry 5; a cancel makes it 6
        // and a late answer to 5 does nothing.
        return [this, living = std::weak_ptr<int>(alive), expected = generation,
                action = std::move(action)](auto &&...arguments) mutable {
            // The lifetime test has to come first, as reading generation needs a living session.
            if (!living.expired() && expected == generation)
                action(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    Result<void, std::string> start()
    {
        // A repeated call returns the first outcome and does not ask for permission again.
        if (started)
            return startError ? Result<void, std::string>(fail(*startError)) : Result<void, std::string>();
        started = true;
        if (auto checked = configure(); !checked) {
            startError = checked.error();
            return fail(*startError);
        }
        driver().permissionRequested([this](UpdatePermissionResponse response) {
            // A second yes finds the timer set and starts no second chain of checks. Without
            // permission no timer is set, and only the user's own checks run.
            if (response.automaticUpdateChecks && timer == async::kNoTimer)
                scheduleCheck(config.firstCheckDelay);
        });
        return {};
    }

    Result<void, std::string> configure()
    {
        if (config.feedAddress.empty())
            return fail(std::string("No update feed address is configured (\"") + kFeedAddressKey +
                        "\" in the application information).");
        // Strict parsing makes a malformed address invalid, where the tolerant mode would try to
        // repair it.
        feedUrl = QUrl(QString::fromStdString(config.feedAddress), QUrl::StrictMode);
        if (!feedUrl.isValid() || !models::BuiltinModelInstaller::isAllowedDownloadURL(feedUrl))
            return fail("The update feed address " + redactedUrl(config.feedAddress) +
                        " is refused: updates come over https (plain http only from this computer).");
        const auto key = decodePublicKey(config.publicKey);
        if (!key)
            return fail(std::string("No valid update signing key is built into this copy of Quillo."));
        publicKey = *key;
        if (config.runningVersion.empty())
            return fail(std::string("The running version is unknown (\"") + kVersionKey +
                        "\" in the application information).");
        return {};
    }

    // The clock's timer fires once, so each firing sets the next. This happens before the check,
    // so the chain goes on whatever the check does; a firing that meets an update under way skips
    // its turn until the next interval.
    void scheduleCheck(async::Duration after)
    {
        timer = config.clock->schedule(after, [this] {
            timer = async::kNoTimer;
            scheduleCheck(config.checkInterval);
            if (stage == Stage::idle)
                check(false);
        });
    }

    void checkForUpdates()
    {
        if (!started || startError) {
            driver().updaterError(startError.value_or("The updater is not running."), [] {});
            return;
        }
        switch (stage) {
        case Stage::idle:
            check(true);
            return;
        case Stage::checking:
            // A scheduled check under way becomes the user's.
            if (!userInitiated) {
                // The request already sent carries on; from here its failure or empty result is
                // shown to the user instead of staying quiet. A repeat during the user's own check
                // changes nothing.
                userInitiated = true;
                driver().userCheckBegan(guarded([this] { cancel(); }));
            }
            return;
        default:
            driver().focusUpdate();
            return;
        }
    }

    // Ends the update under way and removes what it left on disk.
    void end()
    {
        // Raised before anything is torn down, so that whatever the teardown sets off already
        // counts as belonging to an earlier update.
        ++generation;
        stage = Stage::idle;
        userInitiated = false;
        if (reply) {
            // abort() also emits finished(), so the handlers are disconnected first. Deletion is
            // deferred because this may run inside one of the reply's own signals.
            reply->disconnect(&context);
            reply->abort();
            reply->deleteLater();
        }
        reply = nullptr;
        transferRefusal.reset();
        // The file is closed before the temporary folder that holds it is removed.
        archive.reset();
        downloadFolder.reset();
        received = 0;
        lengthReported = false;
        std::error_code ignored; // what cannot be removed is in a hidden folder and harms nothing
        if (!staging.empty())
            fs::remove_all(staging, ignored);
        staging.clear();
        staged.clear();
    }

    // Handed to the driver as the cancel action of a check or a download.
    void cancel()
    {
        end();
        driver().dismissUpdateInterface();
    }

    void failWith(const std::string &message)
    {
        // Worked out before end() resets both fields. Only a scheduled check fails quietly, into
        // the log; once an update was found, failures reach the user even if the check was
        // scheduled.
        const bool report = stage != Stage::checking || userInitiated;
        end();
        if (!report) {
            qWarning("[Updater] scheduled check failed: %s", message.c_str());
            return;
        }
        driver().updaterError(message, [] {});
    }

    QNetworkRequest requestFor(const QUrl &url)
    {
        QNetworkRequest request(url);
        // Qt holds a redirect under this policy until redirectAllowed() is emitted, which get()
        // does only for an allowed target.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        // Limits the time without any data moving, not the whole transfer, so a slow but steady
        // download is not cut off.
        request.setTransferTimeout(static_cast<int>(config.transferTimeout.count()));
        return request;
    }

    // Sends a GET whose redirects must stay on allowed addresses.
    QNetworkReply *get(const QUrl &url)
    {
        QNetworkReply *sent = network().get(requestFor(url));
        // Recorded so that end() can abort the transfer.
        reply = sent;
        QObject::connect(sent, &QNetworkReply::redirected, &context, [this, sent](const QUrl &target) {
            if (models::BuiltinModelInstaller::isAllowedDownloadURL(target)) {
                Q_EMIT sent->redirectAllowed();
                return;
            }
            // The reason is stored before abort(), since the finished() handler that follows reads
            // it.
            transferRefusal = "The update server redirected to " + addressText(target) +
                              ", which is not a secure address.";
            sent->abort();
        });
        return sent;
    }

    // Why a finished transfer failed, or nothing.
    std::optional<std::string> transferFailure(QNetworkReply &finished, const char *what)
    {
        if (transferRefusal)
            return transferRefusal;
        const auto status = statusOf(finished);
        if (status && (*status < 200 || *status > 299))
            return "The update server answered the " + std::string(what) + " request with HTTP status " +
                   std::to_string(*status) + ".";
        if (finished.error() != QNetworkReply::NoError)
            return "The " + std::string(what) + " request failed: " + finished.errorString().toStdString() + ".";
        return std::nullopt;
    }

    void check(bool byUser)
    {
        // Clears the previous update and raises the generation before the callbacks below are
        // made, so that they belong to this check.
        end();
        stage = Stage::checking;
        userInitiated = byUser;
        if (byUser)
            driver().userCheckBegan(guarded([this] { cancel(); }));
        QNetworkReply *sent = get(feedUrl);
        QObject::connect(sent, &QNetworkReply::downloadProgress, &context,
                         guarded([this, sent](qint64 bytes, qint64) {
                             // The feed stays in memory until it is complete, so this limit bounds
                             // that memory. Exactly maxFeedBytes still passes.
                             if (static_cast<std::uint64_t>(bytes) > config.maxFeedBytes) {
                                 transferRefusal = std::string("The update feed is too large.");
                                 sent->abort();
                             }
                         }));
        QObject::connect(sent, &QNetworkReply::finished, &context, guarded([this, sent] { feedArrived(*sent); }));
    }

    void feedArrived(QNetworkReply &finished)
    {
        // The reply is emitting finished() right now, so it is deleted later; forgetting it keeps
        // end() from aborting it.
        finished.deleteLater();
        reply = nullptr;
        if (auto failure = transferFailure(finished, "update check")) {
            failWith(*failure);
            return;
        }
        const auto items = parseAppcast(finished.readAll());
        if (!items) {
            failWith("The update feed cannot be read: " + items.error() + ".");
            return;
        }
        const auto found = newestUpdate(*items, config.runningVersion, config.systemVersion);
        if (!found) {
            // Saved because end() resets it. The delegate hears of every check that finds nothing,
            // the driver only of the user's.
            const bool byUser = userInitiated;
            end();
            delegate().noUpdateFoundForCheck();
            if (byUser)
                driver().noUpdateFound("Quillo " + config.runningVersion + " is the newest version.", [] {});
            return;
        }
        item = *found;
        stage = Stage::awaitingChoice;
        const auto shown = itemFor(*item);
        // The delegate may end or restart the update from within its call; the driver is then not
        // shown an offer that is already over.
        const auto current = generation;
        delegate().validUpdateFound(shown);
        if (generation == current)
            driver().updateFound(shown, guarded([this](UpdateChoice choice) {
                // Drops a repeated answer: after the first install the stage is downloading,
                // although the generation is the same.
                if (stage != Stage::awaitingChoice)
                    return;
                // Any other choice just ends the update. Nothing remembers the refusal, so a later
                // check can offer the same version again.
                if (choice == UpdateChoice::install)
                    download();
                else
                    end();
            }));
    }

    void download()
    {
        // Checked before the download, so that an install folder that cannot be replaced costs no
        // transfer.
        if (auto replaceable = checkReplaceable(config.installFolder); !replaceable) {
            failWith(replaceable.error());
            return;
        }
        // An item address may be relative: a bare file name resolves to the feed's own folder, a
        // full address stands as it is. The result must pass the same test as the feed's address.
        const QUrl url = feedUrl.resolved(QUrl(QString::fromStdString(item->url)));
        if (!url.isValid() || !models::BuiltinModelInstaller::isAllowedDownloadURL(url)) {
            failWith("The update's address " + addressText(url) +
                     " is refused: updates come over https (plain http only from this computer).");
            return;
        }
        downloadFolder = std::make_unique<QTemporaryDir>();
        archive = std::make_unique<QFile>(downloadFolder->filePath(QStringLiteral("update.tar.gz")));
        if (!downloadFolder->isValid() || !archive->open(QIODevice::WriteOnly)) {
            failWith(std::string("The update cannot be saved in the temporary folder."));
            return;
        }
        stage = Stage::downloading;
        driver().downloadBegan(guarded([this] { cancel(); }));
        QNetworkReply *sent = get(url);
        QObject::connect(sent, &QNetworkReply::metaDataChanged, &context, guarded([this, sent] { headersArrived(*sent); }));
        QObject::connect(sent, &QNetworkReply::readyRead, &context, guarded([this, sent] { bytesArrived(*sent); }));
        QObject::connect(sent, &QNetworkReply::finished, &context, guarded([this, sent] { archiveArrived(*sent); }));
    }

    // An answer without a status counts as successful here, so callers that need a real one ask
    // statusOf() as well. A redirect's 302 does not count.
    bool successful(QNetworkReply &sent)
    {
        const auto status = statusOf(sent);
        return !status || (*status >= 200 && *status <= 299);
    }

    void headersArrived(QNetworkReply &sent)
    {
        // Called both for new headers and ahead of each block of data; the flag lets the driver
        // hear one length per download.
        if (lengthReported || !successful(sent) || !statusOf(sent))
            return;
        lengthReported = true;
        const auto header = sent.header(QNetworkRequest::ContentLengthHeader);
        // Without a Content-Length the feed's figure is used, which is 0 when the feed gave none.
        // An oversized archive is refused here before its body is stored.
        const std::uint64_t length = header.isValid() ? header.toULongLong() : item->length;
        if (length > config.maxArchiveBytes) {
            transferRefusal = "The update is larger than Quillo accepts (" + std::to_string(length) + " bytes).";
            sent.abort();
            return;
        }
        driver().expectedContentLength(length);
    }

    void bytesArrived(QNetworkReply &sent)
    {
        if (!successful(sent)) {
            sent.readAll(); // an error page is not the archive
            return;
        }
        // The driver gets the expected length before the first bytes, even if no header signal was
        // acted on.
        headersArrived(sent);
        if (transferRefusal)
            return;
        const QByteArray bytes = sent.readAll();
        // The data may already have been taken, as archiveArrived() calls this once more for a
        // possible remainder.
        if (bytes.isEmpty())
            return;
        // Counted before writing, so the file never grows past the limit: with a limit of 100 and
        // 90 received, a block of 20 makes 110 and is refused unwritten.
        received += static_cast<std::uint64_t>(bytes.size());
        if (received > config.maxArchiveBytes) {
            transferRefusal = std::string("The update is larger than Quillo accepts.");
            sent.abort();
            return;
        }
        // A short write, as on a full disk, is a failure too. After abort() the handler returns at
        // once, since end() may have dropped the archive by then.
        if (archive->write(bytes) != bytes.size()) {
            transferRefusal = "The update cannot be saved: " + archive->errorString().toStdString() + ".";
            sent.abort();
            return;
        }
        driver().dataReceived(static_cast<std::uint64_t>(bytes.size()));
    }

    void archiveArrived(QNetworkReply &finished)
    {
        // Takes bytes that no readyRead announced. It comes before transferFailure(), so a refusal
        // raised here is still reported.
        if (!transferRefusal && finished.error() == QNetworkReply::NoError)
            bytesArrived(finished);
        finished.deleteLater();
        reply = nullptr;
        if (auto failure = transferFailure(finished, "download")) {
            failWith(*failure);
            return;
        }
        // Flushes buffered bytes, because the signature check reads the file by its path.
        archive->close();
        // An announced length of 0 means unknown and skips the test. Otherwise 900 bytes received
        // against 1000 announced is an error.
        if (item->length != 0 && received != item->length) {
            failWith("The downloaded update is " + std::to_string(received) + " bytes, but the feed announced " +
                     std::to_string(item->length) + ".");
            return;
        }
        const fs::path archivePath = archive->fileName().toStdString();
        // Nothing is unpacked before the signature holds.
        if (auto verified = verifyArchiveSignature(archivePath, item->signature, publicKey); !verified) {
            failWith(verified.error());
            return;
        }
        auto folder = makeStagingFolder(config.installFolder);
        if (!folder) {
            failWith(folder.error());
            return;
        }
        // Recorded at once, so that any later failure or cancel removes the folder.
        staging = *folder;
        stage = Stage::extracting;
        driver().extractionBegan();
        unpack(archivePath);
    }

    void unpack(const fs::path &archivePath)
    {
        models::TarGzExtractionOptions options;
        options.maxBytes = config.maxExtractedBytes;
        options.tooLargeMessage = "The update unpacks to more data than Quillo accepts.";
        options.keepExecutableBits = true;
        // The extraction calls this on the worker thread, while the guard reads fields of the
        // owning thread, so each report is queued to context and tested there. The stage test
        // drops reports that arrive after unpacking is over.
        options.progress = [target = &context, report = guarded([this](double fraction) {
                                if (stage == Stage::extracting)
                                    driver().extractionProgress(fraction);
                            })](double fraction) mutable {
            QMetaObject::invokeMethod(target, [report, fraction]() mutable { report(fraction); }, Qt::QueuedConnection);
        };
        // The worker gets copies of the paths and options, because end() may clear the members
        // while it runs.
        extraction = QtConcurrent::run([archivePath, folder = staging, options]() -> std::optional<std::string> {
            auto unpacked = models::extractTarGz(archivePath, folder, options);
            if (!unpacked)
                return unpacked.error().message;
            return std::nullopt;
        });
        auto *watcher = new QFutureWatcher<std::optional<std::string>>(&context);
        // The watcher is deleted outside the guard, so it goes even when the update was cancelled
        // meanwhile; its result is read only for the current update.
        QObject::connect(watcher, &QFutureWatcherBase::finished, &context, [this, watcher, done = guarded([this, watcher] {
                             unpacked(watcher->result());
                         })]() mutable {
            watcher->deleteLater();
            done();
        });
        // Set after connecting, so that an extraction that ends at once is still noticed.
        watcher->setFuture(extraction);
    }

    void unpacked(const std::optional<std::string> &failure)
    {
        if (failure) {
            failWith("The update archive cannot be unpacked: " + *failure);
            return;
        }
        auto copy = stagedCopy(staging, config.executable);
        if (!copy) {
            failWith(copy.error());
            return;
        }
        staged = *copy;
        // The unpacked copy is all that install() needs, so the archive goes now and not after the
        // user's answer.
        archive.reset();
        downloadFolder.reset();
        driver().extractionProgress(1.0);
        stage = Stage::awaitingInstall;
        driver().readyToInstallAndRelaunch(guarded([this](UpdateChoice choice) {
            if (stage != Stage::awaitingInstall)
                return;
            if (choice == UpdateChoice::install)
                install();
            else
                end();
        }));
    }

    void install()
    {
        if (auto replaced = replaceInstallFolder(config.installFolder, staged); !replaced) {
            failWith(replaced.error());
            return;
        }
        staged.clear();
        // Removes what is left of the staging folder and returns to idle, so that a failed launch
        // below leaves the updater ready for another check.
        end();
        const auto command = relaunchCommand(config.relaunchAfterPid, config.installFolder / config.executable);
        // Started before quitting, as the command itself waits for this process to end. If it
        // cannot start, the running copy stays open.
        if (!config.launch(command)) {
            driver().updaterError("The update is installed, but the new copy could not be started; start Quillo again to use it.",
                                  [] {});
            return;
        }
        driver().installing(true, [] {});
        config.quit();
    }
};

Updater::Updater(UpdaterUserDriver &driver, UpdaterDelegate &delegate)
    : Updater(driver, delegate, defaultUpdaterConfiguration())
{
}

Updater::Updater(UpdaterUserDriver &driver, UpdaterDelegate &delegate, UpdaterConfiguration configuration)
    : m_driver(driver), m_delegate(delegate), m_session(std::make_unique<Session>(*this, std::move(configuration)))
{
}

// Defined here because deleting m_session needs the complete Session type.
Updater::~Updater() = default;

Result<void, std::string> Updater::start()
{
    return m_session->start();
}

void Updater::checkForUpdates()
{
    m_session->checkForUpdates();
}

} // namespace quillo::update
