#pragma once
// The three short sounds of a dictation: ready (capture takes speech), done
// (the result was delivered) and cancelled. Read once from the resource
// folder ("Cues/cue-01.mp3" and so on, in the packaged or the flattened
// layout), played on request, never two at once. Nothing is reported to the
// caller: a missing or unreadable cue stays silent, with a log line.
// The files and their lengths are read at construction; the players, whose
// first one brings the media framework up, are made by preparePlayback(),
// which the first play calls when nobody did before.
//
// Main thread only; playback runs asynchronously in the media player.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quillo/audio/SoundCuePlaying.h"
#include "quillo/bridge/Result.h"

namespace quillo::core {
class Logger;
}

namespace quillo::shell {

using SoundCuePlaying = audio::SoundCuePlaying;

// One loaded sound, ready to play.
class CuePlayback {
public:
    virtual ~CuePlayback() = default;
    // Starts from the beginning; false when playback could not start.
    virtual bool play() = 0;
    virtual void stop() = 0;
};

// Makes a player from a file's bytes (kept alive by the caller for as long as
// the player lives); the name carries the file type ("cue-01.mp3").
using CuePlaybackFactory =
    std::function<Result<std::unique_ptr<CuePlayback>, std::string>(const QByteArray &data, const QString &fileName)>;

// Plays through Qt Multimedia (QMediaPlayer, which decodes MP3).
CuePlaybackFactory mediaPlayerCueFactory();

class SoundCuePlayer final : public SoundCuePlaying {
public:
    SoundCuePlayer(core::Logger &logger, QString resourceFolder, CuePlaybackFactory makePlayback);
    // The application's player: its resource folder, QMediaPlayer.
    explicit SoundCuePlayer(core::Logger &logger);
    ~SoundCuePlayer() override;

    // Makes the players of the loaded cues; later calls do nothing.
    void preparePlayback();
    bool isPlaybackPrepared() const { return m_playbackPrepared; }

    std::chrono::milliseconds readyCueDuration() const override;
    void playReadyCue() override;
    void playCompletionCue() override;
    void playCancelCue() override;

    struct CueSlot;

private:
    std::unique_ptr<CueSlot> loadCue(const QString &name);
    void preparePlayer(std::unique_ptr<CueSlot> &cue, const QString &name);
    void play(const QString &name, std::unique_ptr<CueSlot> &cue);
    void stopAll();

    core::Logger &m_logger;
    QString m_resourceFolder;
    CuePlaybackFactory m_makePlayback;
    std::unique_ptr<CueSlot> m_readyCue;
    std::unique_ptr<CueSlot> m_completionCue;
    std::unique_ptr<CueSlot> m_cancelCue;
    bool m_playbackPrepared = false;
};

} // namespace quillo::shell
