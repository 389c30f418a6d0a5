#pragma once

// The owner of the process's cloud access: asks the backend for short-lived
// provider tokens, keeps the last successful result, turns every answer into
// the published cloud-access values (state, activity, bootstrap state, last
// error code) and copies the tokens into the CloudTokenCache, which it alone
// writes.
//
// Two ways to provision: refresh() (callers share one running request) and
// ensureBootstrapped() (the first provisioning; a degraded outcome is tried
// again by the next call). While startRefreshLoop() is in force a loop
// refreshes 30 to 45 s after each refresh (boot time, so sleep counts), and,
// when the fetcher also streams, a push connection applies every pushed
// observation and reconnects 2 s after a failure. A session the backend
// rejects is renewed once through `refreshAuthSession`; when that does not
// help, `handleUnrecoverableInvalidToken` signs the user out.
//
// Log lines begin with "[CloudTokenStore] " and never carry a token.
//
// Main thread only. The fetcher, the clock and the cache are not owned and
// must outlive the store; work still running when it goes away ends without
// effect.

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/app/CloudAccessActivity.h"
#include "quillo/app/CloudAccessBootstrapOutcome.h"
#include "quillo/app/CloudAccessBootstrapState.h"
#include "quillo/app/CloudAccessState.h"
#include "quillo/async/Clock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/TaskScope.h"
#include "quillo/auth/CloudTokenFetching.h"
#include "quillo/auth/CloudTokenStreaming.h"
#include "quillo/auth/ProvisionErrorCode.h"
#include "quillo/auth/ProvisionObservationEnvelope.h"
#include "quillo/auth/ProvisionResult.h"
#include "quillo/auth/SessionTokenExtraction.h"

namespace quillo::auth {

class CloudTokenCache;

struct CloudTokenStoreOptions {
    // The backend client; when it also implements CloudTokenStreaming it
    // carries the push connection too.
    CloudTokenFetching *fetcher = nullptr;
    // Renews the signed-in user's session and returns when that is done.
    std::function<QCoro::Task<>()> refreshAuthSession;
    // Starts the user's sign-out.
    std::function<void()> handleUnrecoverableInvalidToken;
    async::Clock *clock = nullptr;  // the system clock when null
    CloudTokenCache *cache = nullptr; // the shared cache when null
    AuthLogSink log;
};

class CloudTokenStore : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kShortestSleep{30};
    static constexpr std::chrono::seconds kLongestSleep{45};
    static constexpr std::chrono::seconds kReconnectDelay{2};

    // Nothing starts.
    explicit CloudTokenStore(CloudTokenStoreOptions options, QObject *parent = nullptr);
    ~CloudTokenStore() override;

    const app::CloudAccessState &state() const { return m_state; }
    app::CloudAccessActivity activity() const { return m_activity; }
    const app::CloudAccessBootstrapState &bootstrapState() const { return m_bootstrapState; }
    const std::optional<ProvisionErrorCode> &lastErrorCode() const { return m_lastErrorCode; }
    // The snapshot of the latest reply; nothing before the first one.
    const std::optional<app::CloudAccessSnapshot> &latestSnapshot() const { return m_latestSnapshot; }

    // The held token for a cloud-token key while it has not expired.
    std::optional<std::string> token(std::string_view key) const;

    // Suspends until one refresh request (a new one, or the one running) has
    // been applied. Never fails.
    QCoro::Task<> refresh();
    // Suspends until the first provisioning has an outcome. Never fails.
    QCoro::Task<app::CloudAccessBootstrapOutcome> ensureBootstrapped();

    // (Re)starts the refresh loop and the push connection; returns at once.
    void startRefreshLoop();
    // Stops the loop and disconnects the push connection; returns at once.
    void stopRefreshLoop();
    // Forgets everything and stops all work; returns at once.
    void clear();

    bool isRefreshLoopRunning() const { return m_refreshTask.filled(); }
    bool isRefreshing() const { return m_inflightRefreshTask.filled(); }
    bool isBootstrapping() const { return m_inflightBootstrapTask.filled(); }
    bool hasStreamingLifecycleTask() const { return m_streamingLifecycleTask.filled(); }

    // The loop's sleep after a refresh: the result's refreshAfter minus `now`,
    // kept within 30..45 s; 45 s without a result.
    static std::chrono::seconds refreshLoopSleep(const std::optional<ProvisionResult> &response, std::int64_t now);

Q_SIGNALS:
    // Each only when the value changes.
    void stateChanged();
    void activityChanged();
    void bootstrapStateChanged();
    void lastErrorCodeChanged();

private:
    using RefreshResult = app::CloudAccessBootstrapOutcome;
    using Self = QPointer<CloudTokenStore>;

    struct TaskSlot {
        async::ScopedTaskId id = 0;
        std::uint64_t serial = 0; // 0: empty
        async::OneShotEvent finished;
        std::shared_ptr<std::optional<RefreshResult>> outcome;
        bool filled() const { return serial != 0; }
    };
    using SlotMember = TaskSlot CloudTokenStore::*;
    using SlotWork = std::function<QCoro::Task<std::optional<RefreshResult>>(Self self, async::CancellationToken)>;

    TaskSlot fill(SlotMember slot, SlotWork work);
    static QCoro::Task<> runInSlot(Self self, SlotMember slot, std::uint64_t serial, TaskSlot held, SlotWork work,
                                   async::CancellationToken token);
    void stop(SlotMember slot);

    static QCoro::Task<> joinRefresh(Self self);
    static QCoro::Task<app::CloudAccessBootstrapOutcome> joinBootstrap(Self self);
    static QCoro::Task<std::optional<RefreshResult>> performRefresh(Self self, async::CancellationToken token);
    static QCoro::Task<std::optional<RefreshResult>> performBootstrap(Self self, async::CancellationToken token);
    static QCoro::Task<std::optional<RefreshResult>> refreshForBootstrap(Self self, async::CancellationToken token);
    static QCoro::Task<std::optional<RefreshResult>> refreshLoop(Self self, async::CancellationToken token);
    static QCoro::Task<std::optional<RefreshResult>> streamingLifecycle(Self self, async::Duration delay,
                                                                       async::CancellationToken token);

    // The verdict on a failed request; nothing when the store went away.
    static QCoro::Task<std::optional<RefreshResult>> handleFetchFailure(Self self, CloudTokenFetchError error,
                                                                       app::CloudAccessState previousState,
                                                                       std::string context,
                                                                       async::CancellationToken token);
    static QCoro::Task<std::optional<RefreshResult>> handleCloudTokenError(Self self, CloudTokenError error,
                                                                          app::CloudAccessState previousState,
                                                                          async::CancellationToken token);
    static QCoro::Task<std::optional<ProvisionResult>> attemptRecoveryForInvalidToken(Self self,
                                                                                      async::CancellationToken token);
    void handleTransientFailure(const CloudTokenFetchError &error, const app::CloudAccessState &previousState,
                                const std::string &context);
    void restoreStateAfterTransientFailure(const app::CloudAccessState &previousState);
    void transitionToSignedOutStateAfterInvalidToken(const std::optional<std::string> &message);

    RefreshResult applyFetchedObservation(const ProvisionObservationEnvelope &envelope, const std::string &context);
    void applySuccessfulRefresh(const ProvisionResult &result, const std::string &context,
                                std::optional<app::CloudAccessSnapshot> snapshotOverride);
    app::CloudAccessSnapshot makeSnapshot(const ProvisionResult &result) const;
    std::optional<app::CloudAccessSnapshot> makeSnapshot(const ProvisionObservationEnvelope &envelope,
                                                         std::optional<app::CloudAccessSnapshot> fallback) const;
    void blockAccess(const app::CloudAccessBlockReason &reason, const ProvisionErrorCode &errorCode,
                     const std::optional<std::string> &message);
    bool hasUsableResponseTokens() const;
    static app::CloudAccessBootstrapIssue bootstrapIssue(const ProvisionObservationEnvelope &envelope);
    // The state's own snapshot, or the latest one for idle.
    std::optional<app::CloudAccessSnapshot> snapshotOf(const app::CloudAccessState &state) const;

    void restartStreamingConnection(async::Duration delay);
    void handleStreamingEvent(const CloudTokenStreamEvent &event);
    void handleStreamingFailure(const CloudTokenFetchError &error);
    void applyObservation(const ProvisionObservationEnvelope &envelope);

    void setState(app::CloudAccessState state);
    void setActivity(app::CloudAccessActivity activity);
    void setBootstrapState(app::CloudAccessBootstrapState state);
    void setLastErrorCode(std::optional<ProvisionErrorCode> code);
    void emptyCache();
    std::int64_t now() const;
    void log(const std::string &line) const;

    CloudTokenStoreOptions m_options;
    CloudTokenFetching *m_fetcher;
    CloudTokenStreaming *m_streaming;
    async::Clock *m_clock;
    CloudTokenCache *m_cache;

    app::CloudAccessState m_state;
    app::CloudAccessActivity m_activity = app::CloudAccessActivity::idle;
    app::CloudAccessBootstrapState m_bootstrapState;
    std::optional<ProvisionErrorCode> m_lastErrorCode;
    std::optional<ProvisionResult> m_response;
    std::optional<app::CloudAccessSnapshot> m_latestSnapshot;

    TaskSlot m_refreshTask;
    TaskSlot m_inflightRefreshTask;
    TaskSlot m_streamingLifecycleTask;
    TaskSlot m_inflightBootstrapTask;
    std::uint64_t m_nextSerial = 1;
    // Last: destroyed first, so no task outlives the slots it writes.
    async::TaskScope m_tasks;
};

} // namespace quillo::auth
