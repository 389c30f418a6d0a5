/*
 * Moves startup from stage to stage: each evaluation resolves a context, runs it with the held
 * state through the reducer, and on a change stores the new state and passes each entered stage to
 * applyStage. start() evaluates at once and subscribes to settings changes later, from the event
 * loop. After that, each change queues a further evaluation.
 */
#include "quillo/startup/StartupCoordinator.h"

#include <QPointer>

#include "quillo/core/Logger.h"

namespace quillo::startup {

StartupCoordinator::StartupCoordinator(Dependencies deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps))
{
}

StartupCoordinator::~StartupCoordinator()
{
    settings::disconnectAll(m_observation);
}

app::StartupReducer::Step StartupCoordinator::defaultReduce(const app::StartupReducer::State &state,
                                                            const app::StartupContext &context)
{
    return app::StartupReducer::reduce(state, app::StartupReducer::Evaluate{context});
}

void StartupCoordinator::start()
{
    evaluate();
    settings::disconnectAll(m_observation);
    // Two start() calls in a row queue the numbers 1 and 2; when the lambdas run only 2 still
    // matches, so observe() runs once.
    const auto generation = ++m_startGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // A later start() replaced this one.
            if (generation != m_startGeneration)
                return;
            observe();
        },
        Qt::QueuedConnection);
}

void StartupCoordinator::observe()
{
    settings::disconnectAll(m_observation);
    QPointer<StartupCoordinator> self(this);
    m_observation = settings::connectChanges(m_deps.observed, this, [self] {
        // Each change gets its own evaluation, after the change has settled.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->evaluate();
            },
            Qt::QueuedConnection);
    });
}

void StartupCoordinator::evaluate()
{
    const auto context = m_deps.resolveContext ? m_deps.resolveContext() : app::StartupContext{};
    auto step = m_deps.reduce(m_state, context);
    // Effects that come with an unchanged state are dropped, so a stage is not applied again.
    if (step.state == m_state)
        return;
    if (m_deps.logger)
        m_deps.logger->log("Startup: " + m_state.stage.debugDescription() + " -> " +
                           step.state.stage.debugDescription());
    // Stored before the effects run, so an applyStage that leads back into evaluate() starts from
    // the new state.
    m_state = step.state;
    for (const auto &effect : step.effects) {
        const auto &enter = std::get<app::StartupReducer::Enter>(effect);
        if (m_deps.applyStage)
            m_deps.applyStage(enter.stage);
    }
}

} // namespace quillo::startup
