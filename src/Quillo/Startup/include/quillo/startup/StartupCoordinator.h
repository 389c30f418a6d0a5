#pragma once
// Keeps the start-up stage current: gathers the context, runs the reducer,
// stores the new state, logs each stage change as one line
// "Startup: <old> -> <new>" and hands the effects to the owner. Re-evaluates
// after every change of an observed value (onboarding done, selected provider,
// provider list), each change in its own turn of the main loop, in order.
// Permissions are not observed: the owner calls evaluate() when the
// application becomes active. Main thread only.
#include <QObject>

#include <functional>
#include <vector>

#include "quillo/app/StartupReducer.h"
#include "quillo/settings/ObservedChange.h"

namespace quillo::core {
class Logger;
}

namespace quillo::startup {

class StartupCoordinator : public QObject {
    Q_OBJECT
public:
    using Reduce = std::function<app::StartupReducer::Step(const app::StartupReducer::State &, const app::StartupContext &)>;

    struct Dependencies {
        // The values whose change leads to a new evaluation: the settings'
        // onboarding flag and selected provider, and the provider list.
        std::vector<settings::ObservedChange> observed;
        // The start-up reducer with an evaluate action, unless a test says otherwise.
        Reduce reduce = defaultReduce;
        core::Logger *logger = nullptr;
        std::function<app::StartupContext()> resolveContext;
        std::function<void(const app::StartupStage &)> applyStage;
    };

    explicit StartupCoordinator(Dependencies deps, QObject *parent = nullptr);
    ~StartupCoordinator() override;

    // Evaluates at once, then starts observing (from the next turn of the main loop).
    void start();
    // One decision: effects run only when the stage changed, after the new
    // state is stored, so an evaluation they cause sees it.
    void evaluate();

    const app::StartupReducer::State &state() const { return m_state; }

    static app::StartupReducer::Step defaultReduce(const app::StartupReducer::State &state,
                                                   const app::StartupContext &context);

private:
    void observe();

    Dependencies m_deps;
    app::StartupReducer::State m_state;
    std::vector<QMetaObject::Connection> m_observation;
    std::uint64_t m_startGeneration = 0;
};

} // namespace quillo::startup
