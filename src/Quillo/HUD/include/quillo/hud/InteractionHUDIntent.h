/*
 * One plain struct per kind of request, gathered in a std::variant, so that a caller hands over a
 * single value and InteractionHUDCoordinator::present() chooses the HUD call from the type it
 * holds. Callbacks and spectrum providers travel inside the value, so copying an intent also
 * copies what they captured.
 */
#pragma once
// What the interaction code wants the HUD to show, as one value.
#include <QString>

#include <functional>
#include <optional>
#include <variant>

#include "quillo/hud/HUDPresenting.h"

namespace quillo::hud::intent {

// A default-constructed InteractionHUDIntent holds this, as the variant's first alternative, so
// moving it changes that default. Here active starts false, unlike in Listening and Composing.
struct ComposeSessionActive {
    bool active = false;
};
struct Listening {
    bool active = true;
    SpectrumProvider spectrumProvider;
};
struct Composing {
    bool active = true;
    SpectrumProvider spectrumProvider;
};
struct Transcribing {
    QString confirmed;
    std::optional<QString> provisional;
};
struct TranscribingPending {
    QString confirmed;
};
struct Thinking {
    std::optional<double> durationSeconds;
    std::function<void()> onComplete;
};
struct ComposeProcessing {
    std::optional<double> durationSeconds;
    std::function<void()> onComplete;
};
struct TransientError {
    QString title;
    std::optional<QString> message;
    async::Duration autoHideAfter{};
};
struct FinishProcessing {
    async::Duration after{};
};
struct Result {
    QString text;
    std::function<void()> onDismiss;
    std::function<void()> onCopy;
    std::function<void()> onAskAI;
};
struct Mini {};

} // namespace quillo::hud::intent

namespace quillo::hud {

using InteractionHUDIntent =
    std::variant<intent::ComposeSessionActive, intent::Listening, intent::Composing, intent::Transcribing,
                 intent::TranscribingPending, intent::Thinking, intent::ComposeProcessing, intent::TransientError,
                 intent::FinishProcessing, intent::Result, intent::Mini>;

} // namespace quillo::hud
