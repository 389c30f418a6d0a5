/*
 * Moves the application from one transcription provider to another and publishes the progress as
 * phases. switchTo evicts the active provider, prepares the new one through the callbacks given at
 * construction, and ends in the idle, failed or earlier phase. It suspends at both callbacks, so a
 * newer switch may start meanwhile: the revision number and the cancellation source make the older
 * one give way. Failure texts are sanitized before they reach the phase, the log or the caller.
 */
#include "quillo/core/ProviderLifecycle.h"

#include <QPointer>

#include <algorithm>
#include <regex>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/Ascii.h"
#include "quillo/core/Logger.h"

namespace quillo::core {

std::string ProviderTarget::shownName() const
{
    return kind == Kind::none ? std::string("None") : displayName;
}

std::string ProviderTarget::debugDescription() const
{
    switch (kind) {
    case Kind::none:
        return "none";
    case Kind::builtin:
        return "builtin(" + displayName + ", provider=" + providerID.toString() + ", model=" + modelID + ")";
    case Kind::cloud:
        return "cloud(" + displayName + ", provider=" + providerID.toString() + ", model=" + modelID + ")";
    }
    return "none";
}

std::string describe(SwitchErrorKind kind)
{
    switch (kind) {
    case SwitchErrorKind::cancelled:
        return "The provider switch was cancelled.";
    case SwitchErrorKind::failed:
        return "The provider could not be made ready.";
    }
    return "The provider could not be made ready.";
}

// Only a failure carries its own message; a cancellation gets the fixed text.
std::string SwitchError::description() const
{
    return kind == SwitchErrorKind::failed ? message : describe(kind);
}

namespace {

std::string trimmedSpacesAndTabs(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string trimmedWhitespace(const std::string &text)
{
    const char *space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(space);
    return text.substr(begin, end - begin + 1);
}

} // namespace

// Turns a raw backend error into text fit for display. Known causes get a fixed message; otherwise
// wrapper prefixes and file paths are cut away, so "Warmup failed: failed to load weights: bad
// header" becomes "bad header".
std::string sanitizeProviderFailure(const std::string &text)
{
    const std::string lower = ascii::lowered(text);
    const auto has = [&](const char *needle) { return lower.find(needle) != std::string::npos; };
    // Both words must occur, in any letter case. This test precedes the "not found" one, so a text
    // that fits both gets this message.
    if (has("metallib") && has("language version"))
        return "The CPU tensor backend (OpenBLAS) is not compatible with this system. Please update Quillo.";
    if (has("metallib") && has("not found"))
        return "The CPU tensor backend (OpenBLAS) could not be found. Try reinstalling Quillo.";
    if (has("non-empty mlx_stream"))
        return "The CPU tensor backend (OpenBLAS) failed to start. Try restarting Quillo.";

    std::string current = text;
    for (const char *prefix : {"warmup failed:", "model load failed:", "mlx runtime init failed:",
                               "mlx stream init failed while loading weights.", "failed to load weights:",
                               "mlx error:"}) {
        // The position is found in the lowered copy but used on the original, which relies on
        // lowering keeping every byte in its place. Anything before the prefix is dropped with it.
        const auto at = ascii::lowered(current).find(prefix);
        if (at != std::string::npos)
            current = trimmedSpacesAndTabs(current.substr(at + std::char_traits<char>::length(prefix)));
    }

    static const std::regex atPath(R"(\s*at\s+/[^\s]+)");
    static const std::regex privatePath(R"(/(?:Users|var|private|tmp|home)/[^\s,]+|/root(?=[/\s,]|$)(?:/[^\s,]*)?)");
    static const std::regex repeatedNotFound(R"((library not found\s*){2,})");
    // The order matters: removing the bare path first would leave a stray "at" behind, and
    // repeated phrases may become neighbours only once the paths between them are gone.
    current = std::regex_replace(current, atPath, "");
    current = std::regex_replace(current, privatePath, "");
    current = std::regex_replace(current, repeatedNotFound, "library not found ");

    current = trimmedWhitespace(current);
    // The text may have held nothing but prefixes and paths; the user still gets a sentence.
    if (current.empty())
        return "An unexpected error occurred. Please retry.";
    return current;
}

ProviderLifecycle::ProviderLifecycle(Logger *logger, ProviderTarget initialTarget, Evict evict, Prepare prepare,
                                     QObject *parent)
    : QObject(parent), m_logger(logger), m_evict(std::move(evict)), m_prepare(std::move(prepare)),
      m_phase(LifecycleIdle{initialTarget}), m_activeTarget(initialTarget)
{
}

std::optional<std::string> ProviderLifecycle::lastErrorMessage() const
{
    if (const auto *failed = std::get_if<LifecycleFailed>(&m_phase))
        return failed->message;
    return std::nullopt;
}

void ProviderLifecycle::setPhase(LifecyclePhase phase)
{
    // An equal phase is not announced, so listeners hear of real changes only.
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

// The target is taken by value because the coroutine still needs it after suspending, when a
// caller's object could be gone.
QCoro::Task<Result<void, SwitchError>> ProviderLifecycle::switchTo(ProviderTarget target)
{
    async::assertMainThread();
    // Only an idle phase on this target counts as done; after a failure the same target is tried
    // again.
    if (const auto *idle = std::get_if<LifecycleIdle>(&m_phase); idle && idle->active == target)
        co_return Result<void, SwitchError>{};

    // The new number is taken before the older switch is cancelled, so that switch finds itself
    // outdated when it resumes.
    const std::uint64_t revision = ++m_switchRevision;
    if (m_switchSource)
        m_switchSource->cancel();
    m_switchSource.emplace();
    std::optional<ProviderTarget> from;
    if (!m_activeTarget.isNone())
        from = m_activeTarget;
    const LifecyclePhase before = m_phase;
    setPhase(LifecycleSwitching{from, target, revision});

    // The lifecycle may be deleted while a callback is awaited, so members are touched again only
    // after this pointer has been tested.
    QPointer<ProviderLifecycle> self(this);
    const SwitchError cancelled{SwitchErrorKind::cancelled, {}};
    const async::CancellationToken token = m_switchSource->token();

    if (from && *from != target) {
        co_await m_evict(*from);
        if (!self)
            co_return fail(cancelled);
    }
    const bool cancelledBeforePrepare = token.isCancelled();
    // Starts out as cancelled, so skipping the preparation leads into the same branch as a
    // preparation that was cancelled.
    Result<void, PrepareFailure> prepared = fail(PrepareFailure{true, {}});
    if (!cancelledBeforePrepare)
        prepared = co_await m_prepare(target, token);
    // If switch 5 began while switch 4 was waiting, 4 stops here: the phase and the cancellation
    // source now belong to 5.
    if (!self || m_switchRevision != revision)
        co_return fail(cancelled);

    if (prepared) {
        // The active target changes on success only; a failed or cancelled switch leaves it as it
        // was.
        m_activeTarget = target;
        m_switchSource.reset();
        setPhase(LifecycleIdle{target});
        co_return Result<void, SwitchError>{};
    }
    m_switchSource.reset();
    if (prepared.error().cancelled) {
        // Cancelled by something other than a newer switch: nothing became
        // ready, so the lifecycle goes back to where it was and says so.
        setPhase(before);
        co_return fail(cancelled);
    }
    const std::string message = sanitizeProviderFailure(prepared.error().description);
    setPhase(LifecycleFailed{target, message, from});
    if (m_logger)
        m_logger->log("Provider switch failed target=" + target.debugDescription() + ": " + message);
    co_return fail(SwitchError{SwitchErrorKind::failed, message});
}

QCoro::Task<Result<void, SwitchError>> ProviderLifecycle::retryFromError()
{
    const auto *failed = std::get_if<LifecycleFailed>(&m_phase);
    if (!failed)
        co_return Result<void, SwitchError>{};
    // Copied first, because switchTo replaces the phase that `failed` points into. Outside the
    // failed phase there is nothing to retry, which counts as success.
    ProviderTarget target = failed->target;
    co_return co_await switchTo(std::move(target));
}

} // namespace quillo::core
