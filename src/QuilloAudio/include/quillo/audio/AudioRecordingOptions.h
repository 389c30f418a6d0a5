#pragma once
// The settings of one capture, passed to both start operations of the recorder.
#include "quillo/audio/EnergyVAD.h"

namespace quillo::audio {

struct AudioRecordingOptions {
    AudioRecordingOptions(bool vad, EnergyVADConfig gate, double minDuration, bool mute, bool deferMute)
        : enableVAD(vad), vadConfig(gate), minDurationSeconds(minDuration), muteSystemAudio(mute),
          deferSystemAudioMute(deferMute)
    {
    }

    // File recordings only: gate every buffer through the energy gate before writing.
    bool enableVAD;
    // Used only when enableVAD is set.
    EnergyVADConfig vadConfig;
    // A stop that finds less audio fails with tooShort; a negative value counts as 0.
    double minDurationSeconds;
    // Mute the system's audio output while capturing.
    bool muteSystemAudio;
    // With muteSystemAudio: do not mute at start; the caller arms the mute later.
    bool deferSystemAudioMute;

    friend bool operator==(const AudioRecordingOptions &, const AudioRecordingOptions &) = default;
};

} // namespace quillo::audio
