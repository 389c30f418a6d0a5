#pragma once
// How far a session has got, and where its first visible text came from.

namespace quillo::inference::transcribe::session {

enum class VisibleTextSource { hud, complete, none };

struct SessionProgress {
    enum class Stage { none, connected, firstAudioSent, providerEvent, visibleText, finalized };
    Stage stage = Stage::none;
    VisibleTextSource visibleTextSource = VisibleTextSource::none; // visibleText only
    friend bool operator==(const SessionProgress &, const SessionProgress &) = default;
};

} // namespace quillo::inference::transcribe::session
