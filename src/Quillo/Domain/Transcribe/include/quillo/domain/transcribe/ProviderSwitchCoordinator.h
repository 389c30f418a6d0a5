#pragma once
// Runs the switch of the running transcription provider to the selected one,
// one request at a time, and publishes its progress as a phase. A newer
// request supersedes an older one: the older switch is told to stop (without
// waiting for it), and only the newest request's outcome reaches the phase and
// its failure callback. Main thread only.
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Error.h"

namespace quillo::domain::transcribe {

class ProviderSwitchCoordinator : public QObject {
    Q_OBJECT

public:
    struct Switching {
        std::uint64_t revision = 0;
        friend bool operator==(const Switching &, const Switching &) = default;
    };
    struct Failed {
        std::string message; // the error's description, unchanged
        friend bool operator==(const Failed &, const Failed &) = default;
    };
    struct Idle {
        friend bool operator==(const Idle &, const Idle &) = default;
    };
    using Phase = std::variant<Switching, Failed, Idle>;

    // Switches to the selected provider; the token is cancelled when a newer
    // request supersedes this one. A cancellation error reads as idle.
    using SwitchOperation = std::function<QCoro::Task<async::AsyncResult<void>>(async::CancellationToken token)>;
    using FailureCallback = std::function<void(const async::Error &error)>;

    explicit ProviderSwitchCoordinator(SwitchOperation switchToSelectedProvider, QObject *parent = nullptr);
    ~ProviderSwitchCoordinator() override;

    const Phase &phase() const { return m_phase; }
    std::uint64_t switchRevision() const { return m_switchRevision; }

    // Returns at once; the switch starts on the next turn of the event loop.
    // Without an operation nothing changes.
    void requestSwitch(FailureCallback onFailure = {});

Q_SIGNALS:
    void phaseChanged();

private:
    static QCoro::Task<> runSwitch(QPointer<ProviderSwitchCoordinator> self, SwitchOperation operation,
                                   std::uint64_t revision, async::CancellationToken token, FailureCallback onFailure);
    void setPhase(Phase phase);

    SwitchOperation m_switchToSelectedProvider;
    Phase m_phase = Idle{};
    std::uint64_t m_switchRevision = 0;
    std::unique_ptr<async::CancellationSource> m_switchSource;
};

} // namespace quillo::domain::transcribe
