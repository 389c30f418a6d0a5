#pragma once
// Where the software update stands: the step under way with the version it
// concerns, and how far the download (or the unpacking) has got. One
// instance, owned and written by the update manager; the pill, the tray menu,
// the home page and the About section read it. In memory only. A property
// notifies its observers only when its value changes. Main thread only.
#include <QObject>

#include <cstdint>
#include <string>
#include <variant>

namespace quillo::update {

struct UpdatePhase {
    struct Available {
        std::string version;
        friend bool operator==(const Available &, const Available &) = default;
    };
    struct Downloading {
        std::string version;
        friend bool operator==(const Downloading &, const Downloading &) = default;
    };
    struct Extracting {
        std::string version;
        friend bool operator==(const Extracting &, const Extracting &) = default;
    };
    struct ReadyToInstall {
        std::string version;
        friend bool operator==(const ReadyToInstall &, const ReadyToInstall &) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error &, const Error &) = default;
    };
    struct Idle {
        friend bool operator==(const Idle &, const Idle &) = default;
    };
    struct Checking {
        friend bool operator==(const Checking &, const Checking &) = default;
    };
    using Value = std::variant<Available, Downloading, Extracting, ReadyToInstall, Error, Idle, Checking>;

    Value value = Idle{};

    UpdatePhase() = default;
    template <class T>
        requires std::is_constructible_v<Value, T>
    UpdatePhase(T phase) : value(std::move(phase))
    {
    }

    template <class T>
    bool is() const
    {
        return std::holds_alternative<T>(value);
    }
    // Available, downloading, extracting, ready to install and error: the
    // phases in which the pill shows.
    bool isVisible() const;
    // The version of the four update phases; none in the others.
    const std::string *version() const;

    friend bool operator==(const UpdatePhase &, const UpdatePhase &) = default;
};

class UpdateState : public QObject {
    Q_OBJECT
public:
    explicit UpdateState(QObject *parent = nullptr);

    const UpdatePhase &phase() const { return m_phase; }
    double downloadProgress() const { return m_downloadProgress; }
    std::uint64_t expectedContentLength() const { return m_expectedContentLength; }
    std::uint64_t downloadedLength() const { return m_downloadedLength; }

    void setPhase(UpdatePhase phase);
    void setDownloadProgress(double progress);
    void setExpectedContentLength(std::uint64_t length);
    void setDownloadedLength(std::uint64_t length);

    // Downloading with the version; progress and received bytes zeroed; the
    // announced size kept.
    void setDownloading(const std::string &version);
    // Adds the bytes; the fraction of the announced size (at most 1) when a
    // size was announced. Always notifies the observers of the received bytes.
    void updateDownloadProgress(std::uint64_t receivedLength);
    // Progress, announced size and received bytes zeroed; the phase kept.
    void resetProgress();

Q_SIGNALS:
    void phaseChanged();
    void downloadProgressChanged();
    void expectedContentLengthChanged();
    void downloadedLengthChanged();

private:
    UpdatePhase m_phase;
    double m_downloadProgress = 0;
    std::uint64_t m_expectedContentLength = 0;
    std::uint64_t m_downloadedLength = 0;
};

} // namespace quillo::update
