#pragma once
// The milestone a running session reported last.
#include "quillo/app/VisibleTextSource.h"

namespace quillo::app {

struct SessionProgress {
    enum class Stage { none, connected, firstAudioSent, providerEvent, visibleText, finalized };
    Stage stage = Stage::none;
    VisibleTextSource visibleTextSource = VisibleTextSource::none; // visibleText only

    static SessionProgress visibleText(VisibleTextSource source) { return {Stage::visibleText, source}; }
    friend bool operator==(const SessionProgress &, const SessionProgress &) = default;
};

} // namespace quillo::app
