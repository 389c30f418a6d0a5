#include "quillo/domain/transcribe/ProviderSwitchCoordinator.h"

#include <QMetaObject>
#include <QPointer>

namespace quillo::domain::transcribe {

ProviderSwitchCoordinator::ProviderSwitchCoordinator(SwitchOperation switchToSelectedProvider, QObject *parent)
    : QObject(parent), m_switchToSelectedProvider(std::move(switchToSelectedProvider))
{
}

ProviderSwitchCoordinator::~ProviderSwitchCoordinator()
{
    if (m_switchSource)
        m_switchSource->cancel();
}

void ProviderSwitchCoordinator::requestSwitch(FailureCallback onFailure)
{
    if (!m_switchToSelectedProvider)
        return;
    const std::uint64_t revision = ++m_switchRevision; // wraps on overflow
    if (m_switchSource)
        m_switchSource->cancel();
    m_switchSource = std::make_unique<async::CancellationSource>();
    setPhase(Switching{revision});

    // Started from the event loop, so a coordinator that goes away first never
    // runs the operation (the queued call dies with its context object).
    QMetaObject::invokeMethod(
        this,
        [this, revision, token = m_switchSource->token(), onFailure = std::move(onFailure)]() mutable {
            runSwitch(QPointer<ProviderSwitchCoordinator>(this), m_switchToSelectedProvider, revision, token,
                      std::move(onFailure));
        },
        Qt::QueuedConnection);
}

QCoro::Task<> ProviderSwitchCoordinator::runSwitch(QPointer<ProviderSwitchCoordinator> self, SwitchOperation operation,
                                                   std::uint64_t revision, async::CancellationToken token,
                                                   FailureCallback onFailure)
{
    auto outcome = co_await operation(token);
    // The coordinator may have gone away, or a newer request may have come in,
    // while the switch ran: only the newest outcome is reported.
    if (!self || self->m_switchRevision != revision)
        co_return;
    if (outcome || outcome.error().isCancellation()) {
        self->setPhase(Idle{});
        co_return;
    }
    self->setPhase(Failed{outcome.error().description});
    if (onFailure)
        onFailure(outcome.error());
}

void ProviderSwitchCoordinator::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

} // namespace quillo::domain::transcribe
