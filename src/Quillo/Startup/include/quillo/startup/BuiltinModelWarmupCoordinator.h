#pragma once
// Keeps the on-device model of the selected built-in provider loaded: a
// background warm-up once per selection key, foreground warm-ups on demand
// (before a recording, on a provider switch), and a keep-alive inference every
// heartbeat interval while the same selection stays current and its model is
// loaded. Stale work is recognised by comparing selection keys. One load runs
// at a time per selection key and model: a warm-up asked for while one of the
// same model is loading joins it instead of starting another. The loading
// itself and the user-visible feedback are the dependencies'. Main thread only;
// every task it starts holds it weakly and is cancelled when it goes away.
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/SharedTask.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/settings/ObservedChange.h"
#include "quillo/startup/WarmupSource.h"

namespace quillo::core {
class Logger;
}

namespace quillo::startup {

class BuiltinModelWarmupCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr async::Duration kHeartbeatInterval = std::chrono::seconds(180);

    // The selected built-in provider with an installed model. Selections are
    // compared by key alone (the provider cache key of the configuration).
    struct Selection {
        AIProviderConfig provider;
        std::string key;
        std::string modelId;
        friend bool operator==(const Selection &, const Selection &) = default;
    };

    // ready: nothing had to be loaded; warmedUp: this call loaded the model.
    enum class EnsureResult { ready, warmedUp };

    using LoadModel = std::function<QCoro::Task<Result<void, InferenceError>>(
        AIProviderConfig provider, std::string modelId, async::CancellationToken token)>;

    struct Dependencies {
        // The settings' selected transcription provider and the provider list.
        std::vector<settings::ObservedChange> observed;
        core::Logger *logger = nullptr;
        std::function<std::optional<Selection>()> resolveSelection;
        // Loads the model; returns when it is loaded. Fails with cancelled when
        // the token is cancelled before it finishes.
        LoadModel prewarm;
        // One short inference on the loaded model.
        LoadModel keepAlive;
        // Whether the model is loaded now; never loads anything.
        std::function<QCoro::Task<bool>(AIProviderConfig provider, std::string modelId)> isWarmed;
        std::function<void(const std::string &modelId, WarmupSource source)> onWarmupStart;
        std::function<void(const std::string &modelId, WarmupSource source)> onWarmupSuccess;
        std::function<void(const std::string &modelId, const InferenceError &error, WarmupSource source)> onWarmupFailure;
    };

    // `clock` runs the heartbeat's sleeps and timings and must outlive the coordinator.
    BuiltinModelWarmupCoordinator(Dependencies deps, async::Clock &clock,
                                  async::Duration heartbeatInterval = kHeartbeatInterval, QObject *parent = nullptr);
    ~BuiltinModelWarmupCoordinator() override;

    // From the next turn of the main loop: schedules for the current selection,
    // then observes the selection's sources.
    void start();

    // Makes the current selection's model ready. No selection: ready at once.
    // A failure (cancellation included) goes to onWarmupFailure with `source`
    // and is returned. While a load of the same model runs, the call waits for
    // it (the start and success callbacks then run only for the sources the
    // user sees, foreground and manual). `token` stops a load this call
    // started; a joined load goes on for the others waiting on it.
    QCoro::Task<Result<EnsureResult, InferenceError>> ensureReadyForUseCurrentSelection(
        WarmupSource source, async::CancellationToken token = {});
    // The same for `modelId` under the current selection's provider and key
    // (the heartbeat keeps serving the selection's own model).
    QCoro::Task<Result<EnsureResult, InferenceError>> ensureReadyForUse(std::string modelId, WarmupSource source,
                                                                        async::CancellationToken token = {});

    // For diagnostics and tests.
    const std::optional<std::string> &lastBackgroundSelectionKey() const { return m_lastBackgroundSelectionKey; }
    const std::optional<std::string> &heartbeatSelectionKey() const { return m_heartbeatSelectionKey; }
    bool isHeartbeatRunning() const { return m_heartbeat.has_value(); }
    bool isBackgroundWarmupRunning() const { return m_backgroundRunning; }

private:
    void observe();
    void scheduleIfNeeded(const std::optional<Selection> &selection);
    void restartHeartbeatIfNeeded(const std::optional<Selection> &selection);
    void stopHeartbeat();
    void stopBackgroundWarmup();

    static QCoro::Task<Result<void, InferenceError>> runWarmup(QPointer<BuiltinModelWarmupCoordinator> self,
                                                               Selection selection, WarmupSource source,
                                                               async::CancellationToken token);
    // runWarmup, or a wait for the load of the same key and model that is in
    // flight (then `*joined` is set, when given); a joined load that was
    // stopped for its owner alone is followed by a load of the caller's own.
    QCoro::Task<Result<void, InferenceError>> sharedWarmup(Selection selection, WarmupSource source,
                                                           async::CancellationToken token, bool *joined = nullptr);
    static QCoro::Task<> backgroundWarmup(QPointer<BuiltinModelWarmupCoordinator> self, Selection selection,
                                          async::CancellationToken token, std::uint64_t generation);
    static QCoro::Task<> heartbeat(QPointer<BuiltinModelWarmupCoordinator> self, Selection selection,
                                   async::CancellationToken token);
    QCoro::Task<Result<EnsureResult, InferenceError>> ensureReady(Selection selection, WarmupSource source,
                                                                  async::CancellationToken token);

    void log(const std::string &line);

    Dependencies m_deps;
    async::Clock &m_clock;
    async::Duration m_heartbeatInterval;
    std::vector<QMetaObject::Connection> m_observation;
    std::uint64_t m_startGeneration = 0;
    std::optional<async::CancellationSource> m_backgroundWarmup;
    std::uint64_t m_backgroundGeneration = 0;
    bool m_backgroundRunning = false;
    std::optional<std::string> m_lastBackgroundSelectionKey;
    std::optional<async::CancellationSource> m_heartbeat;
    std::optional<std::string> m_heartbeatSelectionKey;

    // The load in flight, for later warm-ups of the same model to join.
    struct InFlight {
        std::string key;
        std::string modelId;
        async::SharedTask<Result<void, InferenceError>> run;
    };
    std::optional<InFlight> m_inFlight;
};

} // namespace quillo::startup
