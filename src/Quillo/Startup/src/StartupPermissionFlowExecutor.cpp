/*
 * Carries out a permission plan and tells the caller whether to evaluate again or to poll.
 * execute() awaits the microphone answer, while for accessibility and input monitoring it opens
 * the privacy pane and leaves the grant to be noticed later. startPollTask() does that noticing:
 * it repeats the permission check between sleeps until a grant, a cancellation or the time limit,
 * then reports through its callbacks.
 */
#include "quillo/startup/StartupPermissionFlowExecutor.h"

#include "quillo/async/MainThread.h"
#include "quillo/async/Sleep.h"
#include "quillo/platform/PermissionClient.h"

namespace quillo::startup {

using app::StartupPermission;
using app::StartupPermissionFlowFollowUp;
using app::StartupPermissionRequestPlan;

StartupPermissionFlowDependencies StartupPermissionFlowDependencies::fromPermissionClient(
    platform::PermissionClient &client)
{
    // The lambdas keep this raw pointer, so the client must outlive these dependencies and every
    // copy of them.
    auto *c = &client;
    return {
        .requestMicrophone = [c] { return c->requestMicrophone(); },
        .openMicrophonePrivacyPane = [c] { c->openMicrophonePrivacyPane(); },
        // The answer is read again by the next evaluation.
        .triggerAccessibilityPrompt = [c] { (void)c->hasAccessibilityPermission(true); },
        .openAccessibilityPrivacyPane = [c] { c->openAccessibilityPrivacyPane(); },
        .openInputMonitoringPrivacyPane = [c] { c->openInputMonitoringPrivacyPane(); },
    };
}

StartupPermissionPollTask::StartupPermissionPollTask() : m_scope(std::make_unique<async::TaskScope>()) {}

// A handle that was moved from has no scope left; cancelling it does nothing, and isRunning()
// answers false for it.
void StartupPermissionPollTask::cancel()
{
    if (m_scope)
        m_scope->cancelAll();
}

bool StartupPermissionPollTask::isRunning() const
{
    return m_scope && m_scope->runningCount() > 0;
}

namespace {

StartupPermissionFlowFollowUp pollOrEvaluate(const StartupPermissionRequestPlan &plan)
{
    // A plan without a poll kind falls back to a plain evaluation.
    if (plan.pollKind)
        return StartupPermissionFlowFollowUp::poll(*plan.pollKind);
    return StartupPermissionFlowFollowUp::evaluate();
}

struct PollChecks {
    StartupPermission kind;
    std::function<bool()> hasAccessibilityPermission;
    std::function<bool()> hasInputMonitoringPermission;
    std::function<void()> onUpdate;
    std::function<void()> onFinish;
};

QCoro::Task<> poll(PollChecks checks, async::CancellationToken token, async::Clock &clock)
{
    // Start from the event loop, so that the callbacks never run before the
    // caller holds the handle.
    co_await async::resumeOnMainThread();
    const auto start = clock.bootNow();
    for (;;) {
        if (token.isCancelled())
            break;
        // Tested only between sleeps, so the poll can outlast the limit by about one interval. It
        // also comes before the permission checks: a grant made during that last sleep is not
        // looked at here, but onUpdate still runs.
        if (clock.bootNow() - start > StartupPermissionFlowExecutor::kPollLimit)
            break;
        // Only the check that belongs to the kind is called. A kind that matches neither test
        // polls until it is cancelled or the limit passes.
        if (checks.kind == StartupPermission::accessibility && checks.hasAccessibilityPermission())
            break;
        if (checks.kind == StartupPermission::inputMonitoring && checks.hasInputMonitoringPermission())
            break;
        // A cancellation ends the sleep early; the next round's first check
        // then ends the poll.
        auto sleep = async::sleepForBootTime(StartupPermissionFlowExecutor::kPollInterval, token, clock);
        co_await sleep;
    }
    // Every way out of the loop leads here, cancellation and timeout included, so onUpdate does
    // not mean the permission was granted; the receiver has to read it again. onFinish comes last.
    checks.onUpdate();
    checks.onFinish();
}

} // namespace

QCoro::Task<StartupPermissionFlowFollowUp> StartupPermissionFlowExecutor::execute(
    StartupPermissionRequestPlan plan, StartupPermissionFlowDependencies deps)
{
    switch (plan.action) {
    case StartupPermissionRequestPlan::Action::requestMicrophone: {
        auto request = deps.requestMicrophone();
        const bool granted = co_await request;
        // A refusal opens the pane, yet both answers end in an evaluation and never in a poll.
        if (!granted)
            deps.openMicrophonePrivacyPane();
        co_return StartupPermissionFlowFollowUp::evaluate();
    }
    case StartupPermissionRequestPlan::Action::requestAccessibility:
        deps.triggerAccessibilityPrompt();
        deps.openAccessibilityPrivacyPane();
        co_return pollOrEvaluate(plan);
    case StartupPermissionRequestPlan::Action::requestInputMonitoring:
        deps.openInputMonitoringPrivacyPane();
        co_return pollOrEvaluate(plan);
    case StartupPermissionRequestPlan::Action::reevaluate:
        break;
    }
    co_return StartupPermissionFlowFollowUp::evaluate();
}

StartupPermissionPollTask StartupPermissionFlowExecutor::startPollTask(StartupPermission kind,
                                                                       std::function<bool()> hasAccessibilityPermission,
                                                                       std::function<bool()> hasInputMonitoringPermission,
                                                                       std::function<void()> onUpdate,
                                                                       std::function<void()> onFinish,
                                                                       async::Clock &clock)
{
    StartupPermissionPollTask handle;
    PollChecks checks{kind, std::move(hasAccessibilityPermission), std::move(hasInputMonitoringPermission),
                      std::move(onUpdate), std::move(onFinish)};
    // The running poll uses the caller's clock through this pointer, so the clock must outlive the
    // task.
    auto *clockPointer = &clock;
    // The checks are moved on into poll(), which takes them by value, so the coroutine owns them
    // even after this lambda is gone. The move leaves the lambda good for one run only, and needs
    // it to be mutable.
    handle.m_scope->start([checks = std::move(checks), clockPointer](async::CancellationToken token) mutable {
        return poll(std::move(checks), std::move(token), *clockPointer);
    });
    return handle;
}

} // namespace quillo::startup
