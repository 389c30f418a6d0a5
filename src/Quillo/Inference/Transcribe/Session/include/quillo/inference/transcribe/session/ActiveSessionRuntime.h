#pragma once
// The state one dictation session owns for exactly as long as it lives, and
// the registry of its background tasks: at most one task per kind.
// Registering a task cancels the previous one of that kind, a task that ends
// removes itself (unless a newer one took its place), and cancelAllTasks()
// tears everything down. Main thread only. Held in a shared_ptr, so the
// monitors can tell whether the runtime still exists. A runtime released
// without cancelAllTasks() leaves its tasks running; only their monitors stop.
#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/TaskScope.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/CapturedFocus.h"
#include "quillo/inference/transcribe/session/CaptureLease.h"
#include "quillo/inference/transcribe/session/ComposeSessionTraceSummaryBuilder.h"
#include "quillo/inference/transcribe/session/FrozenSessionPolicy.h"
#include "quillo/inference/transcribe/session/InteractionCueState.h"
#include "quillo/inference/transcribe/session/InteractionMode.h"
#include "quillo/inference/transcribe/session/SessionProgress.h"
#include "quillo/inference/transcribe/session/SessionRecoveredTranscript.h"

namespace quillo::inference::transcribe::session {

enum class ActiveSessionTaskKind {
    interactionStart,
    interactionStop,
    preRollBootstrap,
    composeProcessingFailSafe,
    sessionProcessing,
    deferredSystemMute,
    firstAudioWatchdog,
};
inline constexpr std::array kAllActiveSessionTaskKinds{
    ActiveSessionTaskKind::interactionStart,          ActiveSessionTaskKind::interactionStop,
    ActiveSessionTaskKind::preRollBootstrap,          ActiveSessionTaskKind::composeProcessingFailSafe,
    ActiveSessionTaskKind::sessionProcessing,         ActiveSessionTaskKind::deferredSystemMute,
    ActiveSessionTaskKind::firstAudioWatchdog};
std::string_view rawValue(ActiveSessionTaskKind kind);

struct InteractionLiveHUDOverlay {
    std::string confirmedText;
    std::optional<std::string> provisionalText;
    std::optional<std::string> pendingRewriteText;
    friend bool operator==(const InteractionLiveHUDOverlay &, const InteractionLiveHUDOverlay &) = default;
};

// A registered task: started at once with the token that cancels it.
using ActiveSessionTask = std::function<QCoro::Task<>(async::CancellationToken)>;

class ActiveSessionRuntime : public std::enable_shared_from_this<ActiveSessionRuntime> {
public:
    struct TaskLease {
        ActiveSessionTaskKind kind;
        std::uint64_t sessionID;
        std::optional<std::uint64_t> generation;
        std::uint64_t startedAtMs; // wall clock, milliseconds since 1970
        friend bool operator==(const TaskLease &, const TaskLease &) = default;
    };

    static std::shared_ptr<ActiveSessionRuntime> make(std::uint64_t sessionID, std::uint64_t sessionGeneration,
                                                      InteractionMode mode, FrozenSessionPolicy frozenPolicy,
                                                      std::optional<CapturedFocus> capturedFocus,
                                                      async::Clock &clock = async::SystemClock::shared());
    ~ActiveSessionRuntime();
    ActiveSessionRuntime(const ActiveSessionRuntime &) = delete;
    ActiveSessionRuntime &operator=(const ActiveSessionRuntime &) = delete;

    std::uint64_t sessionID() const { return m_sessionID; }

    std::uint64_t sessionGeneration;
    InteractionMode mode;
    FrozenSessionPolicy frozenPolicy;
    std::optional<CapturedFocus> capturedFocus;
    std::shared_ptr<core::InferenceProvider> provider;
    bool useStreamingHUD = false;
    std::optional<CaptureLease> captureLease;
    std::optional<SessionRecoveredTranscript> recoverableTranscript;
    InteractionCueState cueState = InteractionCueState::empty();
    InteractionLiveHUDOverlay overlay;
    SessionProgress progress;
    // The compose diagnostics of this session; fresh when the session enters compose.
    ComposeSessionTraceSummaryBuilder composeTrace;
    bool hasEmittedComposeSummary = false;

    // Cancels the task of `kind`, if any, and starts `task` in its place.
    void replaceTask(ActiveSessionTaskKind kind, std::optional<std::uint64_t> generation, ActiveSessionTask task);
    // Takes the entry of `kind` out and cancels its task and monitor; whether one was there.
    bool cancelTask(ActiveSessionTaskKind kind);
    void cancelAllTasks();
    // The raw names of the kinds holding a task, in ascending order.
    std::vector<std::string> activeTaskKinds() const;
    std::optional<TaskLease> lease(ActiveSessionTaskKind kind) const;
    std::uint64_t nextTaskID() const { return m_nextTaskID; }

private:
    struct Entry {
        std::uint64_t id;
        TaskLease lease;
        async::CancellationSource taskCancel;
        std::optional<async::ScopedTaskId> monitor; // set once the monitor has started
    };

    ActiveSessionRuntime(std::uint64_t sessionID, std::uint64_t sessionGeneration, InteractionMode mode,
                         FrozenSessionPolicy frozenPolicy, std::optional<CapturedFocus> capturedFocus, async::Clock &clock);
    void clearCompletedTask(ActiveSessionTaskKind kind, std::uint64_t entryID);
    void cancel(Entry &entry);

    // Waits for a registered task to end, then removes its entry.
    static QCoro::Task<> monitor(std::weak_ptr<ActiveSessionRuntime> runtime, ActiveSessionTaskKind kind,
                                 std::uint64_t id, QCoro::Task<> task, async::CancellationToken monitorToken);

    const std::uint64_t m_sessionID;
    async::Clock &m_clock;
    std::uint64_t m_nextTaskID = 0;
    std::map<ActiveSessionTaskKind, Entry> m_entries;
    async::TaskScope m_monitors;
};

} // namespace quillo::inference::transcribe::session
