#pragma once
// Downloads a model package archive over HTTPS (plain HTTP only to the
// loopback address), unpacks it into a partial folder, finds the model folder
// inside (at most two levels down), checks the required files and moves the
// folder into the models root, replacing an earlier installation of the same
// model; when the final move fails the earlier installation is put back.
//
// One installation runs at a time: a new call cancels the running one. Lives on
// the main thread (its downloads run on that thread's event loop; unpacking runs
// on a worker thread) and must outlive the installations it runs. Progress is
// reported on the main thread.
#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "quillo/async/Clock.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/models/BuiltinModelInstalling.h"

class QNetworkAccessManager;

namespace quillo::models {

class BuiltinModelInstaller final : public QObject, public BuiltinModelInstalling {
    Q_OBJECT
public:
    // Moves a file or folder; the default renames, and copies across file systems.
    using MoveItem = std::function<std::error_code(const std::filesystem::path &from, const std::filesystem::path &to)>;

    struct Options {
        std::filesystem::path modelsRoot;     // default: <data folder>/models
        std::filesystem::path downloadFolder; // default: defaultDownloadFolder(), made 0700
        // A download that announces or sends more than this is stopped.
        std::uint64_t maxDownloadBytes = 16ull * 1024 * 1024 * 1024;
        // More unpacked file data than this fails the installation.
        std::uint64_t maxExtractedBytes = 16ull * 1024 * 1024 * 1024;
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(900);
        async::Clock *clock = nullptr; // default: the system clock
        MoveItem moveItem;             // default: moveFileSystemItem
    };

    // (fraction of the download 0..0.9, text, indeterminate)
    using DownloadProgress = std::function<void(double fraction, const std::string &status, bool indeterminate)>;

    BuiltinModelInstaller();
    explicit BuiltinModelInstaller(Options options);
    ~BuiltinModelInstaller() override;

    QCoro::Task<Result<void, BuiltinModelInstallerError>> install(ModelPreset preset, InstallProgress progress,
                                                                  async::CancellationToken cancel) override;

    const Options &options() const { return m_options; }

    // GET `url` into `destination`; nothing is written unless the status is 2xx
    // and the announced length is within the cap. A body that grows past the
    // cap stops the transfer; the caller removes what was written.
    QCoro::Task<Result<void, BuiltinModelInstallerError>> download(QUrl url, std::filesystem::path destination,
                                                                   DownloadProgress onProgress,
                                                                   async::CancellationToken cancel);

    // The user's private download folder: $XDG_CACHE_HOME/Quillo/ModelDownloads
    // (~/.cache/Quillo/ModelDownloads).
    static std::filesystem::path defaultDownloadFolder(const paths::EnvLookup &env = paths::processEnvironment());
    // HTTPS anywhere, plain HTTP only to a loopback host.
    static bool isAllowedDownloadURL(const QUrl &url);
    // `folder` itself when it holds both marker files, else the first such
    // folder one level down, else two levels down (listing order), else `folder`.
    static std::filesystem::path findModelDir(const std::filesystem::path &folder);
    static std::error_code moveFileSystemItem(const std::filesystem::path &from, const std::filesystem::path &to);

private:
    QCoro::Task<Result<void, BuiltinModelInstallerError>>
    runInstallation(ModelPreset preset, InstallProgress progress, std::shared_ptr<async::CancellationSource> source,
                    async::CancellationToken token);
    QCoro::Task<Result<void, BuiltinModelInstallerError>> work(ModelPreset preset, InstallProgress progress,
                                                               async::CancellationToken cancel);

    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<async::CancellationSource> m_current;
};

} // namespace quillo::models
