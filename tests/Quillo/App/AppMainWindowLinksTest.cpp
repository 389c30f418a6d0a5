// The main window's two links to the dictation model once the model is gone.
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

#include <qcoro/qcorotask.h>

#include "quillo/core/ProviderLifecycle.h"
#include "quillo/orchestrator/QuilloModel.h"
#include "quillo/shell/MainWindowLinks.h"

namespace quillo::shell {
namespace {

// Both links are made from an empty weak_ptr, so there is no model to reach, and the tests pin
// what each link answers then. The switch gives a finished task that holds success, and the phase
// source gives an idle phase and refuses the subscription.
TEST(AppMainWindowLinksTest, WithTheModelGoneTheSwitchSucceedsAtOnce)
{
    auto operation = MainWindowLinks::switchToSelectedProvider(std::weak_ptr<orchestrator::QuilloModel>());
    auto task = operation(async::CancellationToken());
    // Finished without waiting for anything.
    ASSERT_TRUE(task.isReady());
    // Only takes the result out, since the task was ready above.
    const auto outcome = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(outcome);
}

TEST(AppMainWindowLinksTest, WithTheModelGoneThePhaseIsIdleWithoutTargetAndNeverChanges)
{
    auto source = MainWindowLinks::providerSwitchPhaseSource(std::weak_ptr<orchestrator::QuilloModel>());
    ASSERT_TRUE(source.phase);
    EXPECT_EQ(source.phase(), core::LifecyclePhase(core::LifecycleIdle{core::ProviderTarget::none()}));
    QObject context;
    int changes = 0;
    const auto connection = source.changes(&context, [&] { ++changes; });
    // A connection that tests false was never made.
    EXPECT_FALSE(connection);
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace quillo::shell
