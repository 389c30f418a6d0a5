#include "quillo/shell/SoundCuePlayer.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

#include <sndfile.h>

#include <cstring>

#include "quillo/core/Logger.h"
#include "quillo/shell/AppResourceLocator.h"

namespace quillo::shell {
namespace {

// Reads the length of an encoded sound from its bytes (libsndfile decodes MP3,
// WAV, FLAC and OGG).
struct MemoryFile {
    const QByteArray &data;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void *user) { return static_cast<MemoryFile *>(user)->data.size(); }
sf_count_t memorySeek(sf_count_t offset, int whence, void *user)
{
    auto *file = static_cast<MemoryFile *>(user);
    const sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->data.size() : 0;
    file->position = std::clamp<sf_count_t>(base + offset, 0, file->data.size());
    return file->position;
}
sf_count_t memoryRead(void *out, sf_count_t count, void *user)
{
    auto *file = static_cast<MemoryFile *>(user);
    const sf_count_t n = std::min(count, static_cast<sf_count_t>(file->data.size()) - file->position);
    std::memcpy(out, file->data.constData() + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return n;
}
sf_count_t memoryWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t memoryTell(void *user) { return static_cast<MemoryFile *>(user)->position; }

Result<std::chrono::milliseconds, std::string> durationOf(const QByteArray &data)
{
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    MemoryFile file{data};
    SF_INFO info{};
    SNDFILE *sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!sound)
        return fail(std::string(sf_strerror(nullptr)));
    // MP3 headers may not state the length: count the frames by decoding.
    sf_count_t frames = 0;
    std::vector<float> scratch(4096 * static_cast<std::size_t>(std::max(info.channels, 1)));
    for (sf_count_t read; (read = sf_readf_float(sound, scratch.data(), 4096)) > 0;)
        frames += read;
    sf_close(sound);
    if (info.samplerate <= 0)
        return fail(std::string("the sound has no sample rate"));
    return std::chrono::milliseconds(frames * 1000 / info.samplerate);
}

class MediaPlayerCue final : public CuePlayback {
public:
    MediaPlayerCue(const QByteArray &data, const QString &fileName) : m_buffer()
    {
        m_buffer.setData(data);
        m_buffer.open(QIODevice::ReadOnly);
        m_player.setAudioOutput(&m_output);
        m_player.setSourceDevice(&m_buffer, QUrl(fileName));
    }
    bool play() override
    {
        m_player.setPosition(0);
        m_player.play();
        return m_player.error() == QMediaPlayer::NoError;
    }
    void stop() override { m_player.stop(); }

private:
    QBuffer m_buffer;
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

} // namespace

struct SoundCuePlayer::CueSlot {
    QByteArray data;
    std::chrono::milliseconds duration{0};
    std::unique_ptr<CuePlayback> player;
};

CuePlaybackFactory mediaPlayerCueFactory()
{
    return [](const QByteArray &data, const QString &fileName) -> Result<std::unique_ptr<CuePlayback>, std::string> {
        return std::unique_ptr<CuePlayback>(std::make_unique<MediaPlayerCue>(data, fileName));
    };
}

SoundCuePlayer::SoundCuePlayer(core::Logger &logger)
    : SoundCuePlayer(logger, AppResourceLocator::resourceFolder(), mediaPlayerCueFactory())
{
}

SoundCuePlayer::SoundCuePlayer(core::Logger &logger, QString resourceFolder, CuePlaybackFactory makePlayback)
    : m_logger(logger), m_resourceFolder(std::move(resourceFolder)), m_makePlayback(std::move(makePlayback))
{
    m_readyCue = loadCue(QStringLiteral("cue-01"));
    m_completionCue = loadCue(QStringLiteral("cue-03"));
    m_cancelCue = loadCue(QStringLiteral("cue-02"));
}

SoundCuePlayer::~SoundCuePlayer() = default;

std::unique_ptr<SoundCuePlayer::CueSlot> SoundCuePlayer::loadCue(const QString &name)
{
    const QString file = name + QStringLiteral(".mp3");
    const QString relative = AppResourceLocator::resourceRelativePath(name, QStringLiteral("mp3"), QStringLiteral("Cues"));
    const QString packaged = m_resourceFolder + QLatin1Char('/') + QLatin1String(AppResourceLocator::kPackagedBundle) +
                             QLatin1Char('/') + relative;
    const QString flattened = m_resourceFolder + QLatin1Char('/') + relative;
    QString path;
    if (QFileInfo(packaged).isFile()) {
        path = packaged;
    } else if (QFileInfo(flattened).isFile()) {
        path = flattened;
        m_logger.log(("SoundCuePlayer: using flattened cue resource layout for " + file).toStdString());
    } else {
        m_logger.log(("SoundCuePlayer: missing cue resource " + file).toStdString());
        return nullptr;
    }

    const auto failed = [&](const std::string &why) {
        m_logger.log(("SoundCuePlayer: failed to load " + file).toStdString() + ": " + why);
        return nullptr;
    };
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return failed(input.errorString().toStdString());
    auto slot = std::make_unique<CueSlot>();
    slot->data = input.readAll();
    auto duration = durationOf(slot->data);
    if (!duration)
        return failed(duration.error());
    slot->duration = *duration;
    return slot;
}

void SoundCuePlayer::preparePlayback()
{
    if (m_playbackPrepared)
        return;
    m_playbackPrepared = true;
    preparePlayer(m_readyCue, QStringLiteral("cue-01"));
    preparePlayer(m_completionCue, QStringLiteral("cue-03"));
    preparePlayer(m_cancelCue, QStringLiteral("cue-02"));
}

void SoundCuePlayer::preparePlayer(std::unique_ptr<CueSlot> &cue, const QString &name)
{
    if (!cue)
        return;
    const QString file = name + QStringLiteral(".mp3");
    auto player = m_makePlayback(cue->data, file);
    if (!player) {
        m_logger.log(("SoundCuePlayer: failed to load " + file).toStdString() + ": " + player.error());
        cue.reset();
        return;
    }
    cue->player = std::move(*player);
}

std::chrono::milliseconds SoundCuePlayer::readyCueDuration() const
{
    return m_readyCue ? m_readyCue->duration : std::chrono::milliseconds(0);
}

void SoundCuePlayer::playReadyCue() { play(QStringLiteral("cue-01"), m_readyCue); }
void SoundCuePlayer::playCompletionCue() { play(QStringLiteral("cue-03"), m_completionCue); }
void SoundCuePlayer::playCancelCue() { play(QStringLiteral("cue-02"), m_cancelCue); }

void SoundCuePlayer::stopAll()
{
    for (auto *cue : {m_readyCue.get(), m_completionCue.get(), m_cancelCue.get()})
        if (cue && cue->player)
            cue->player->stop();
}

void SoundCuePlayer::play(const QString &name, std::unique_ptr<CueSlot> &cue)
{
    preparePlayback();
    stopAll();
    if (!cue) {
        m_logger.log(("SoundCuePlayer: cue " + name + " unavailable at play time").toStdString());
        return;
    }
    m_logger.log(("SoundCuePlayer: play cue " + name).toStdString());
    if (!cue->player->play())
        m_logger.log(("SoundCuePlayer: play() returned false for " + name).toStdString());
}

} // namespace quillo::shell
