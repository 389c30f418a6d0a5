#pragma once
// Which recogniser is active and whether it is ready. Switches are serialised
// by revision: a newer switch cancels the older one, and only the switch whose
// revision is current may write the phase or the active target.
// Main-thread object.
#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/Uuid.h"

namespace quillo::core {

class Logger;

struct ProviderTarget {
    enum class Kind { none, builtin, cloud };
    Kind kind = Kind::none;
    Uuid providerID;
    std::string modelID;
    std::string displayName;

    static ProviderTarget none() { return {}; }
    static ProviderTarget builtin(Uuid provider, std::string model, std::string name)
    {
        return {Kind::builtin, provider, std::move(model), std::move(name)};
    }
    static ProviderTarget cloud(Uuid provider, std::string model, std::string name)
    {
        return {Kind::cloud, provider, std::move(model), std::move(name)};
    }

    bool isBuiltin() const { return kind == Kind::builtin; }
    bool isNone() const { return kind == Kind::none; }
    // "None" for none.
    std::string shownName() const;
    // For log lines: "builtin(<name>, provider=<UUID>, model=<id>)" or "none".
    std::string debugDescription() const;

    friend bool operator==(const ProviderTarget &a, const ProviderTarget &b)
    {
        if (a.kind != b.kind)
            return false;
        if (a.kind == Kind::none)
            return true;
        return a.providerID == b.providerID && a.modelID == b.modelID && a.displayName == b.displayName;
    }
};

struct LifecycleIdle {
    ProviderTarget active;
    friend bool operator==(const LifecycleIdle &, const LifecycleIdle &) = default;
};
struct LifecycleSwitching {
    std::optional<ProviderTarget> from;
    ProviderTarget to;
    std::uint64_t revision = 0;
    friend bool operator==(const LifecycleSwitching &, const LifecycleSwitching &) = default;
};
struct LifecycleFailed {
    ProviderTarget target;
    std::string message;
    std::optional<ProviderTarget> lastActive;
    friend bool operator==(const LifecycleFailed &, const LifecycleFailed &) = default;
};
using LifecyclePhase = std::variant<LifecycleIdle, LifecycleSwitching, LifecycleFailed>;

// How a prepare fails: cancelled, or with a technical description.
struct PrepareFailure {
    bool cancelled = false;
    std::string description;
};

enum class SwitchErrorKind { cancelled, failed };
std::string describe(SwitchErrorKind kind);

struct SwitchError {
    SwitchErrorKind kind = SwitchErrorKind::failed;
    // For failed: the sanitised message shown in the error phase.
    std::string message;
    std::string description() const;
    friend bool operator==(const SwitchError &, const SwitchError &) = default;
};

// Turns the technical description of a failed preparation into a user text.
std::string sanitizeProviderFailure(const std::string &text);

class ProviderLifecycle : public QObject {
    Q_OBJECT
public:
    using Evict = std::function<QCoro::Task<>(ProviderTarget target)>;
    using Prepare =
        std::function<QCoro::Task<Result<void, PrepareFailure>>(ProviderTarget target, async::CancellationToken token)>;

    ProviderLifecycle(Logger *logger, ProviderTarget initialTarget, Evict evict, Prepare prepare,
                      QObject *parent = nullptr);

    const LifecyclePhase &phase() const { return m_phase; }
    bool isSwitching() const { return std::holds_alternative<LifecycleSwitching>(m_phase); }
    std::optional<std::string> lastErrorMessage() const;
    const ProviderTarget &activeTarget() const { return m_activeTarget; }
    std::uint64_t switchRevision() const { return m_switchRevision; }

    // Fails with cancelled when a newer switch superseded this one or the
    // preparation was cancelled; with failed when preparing failed.
    QCoro::Task<Result<void, SwitchError>> switchTo(ProviderTarget target);
    // In the error phase: switchTo(its target). Otherwise nothing.
    QCoro::Task<Result<void, SwitchError>> retryFromError();

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(LifecyclePhase phase);

    Logger *m_logger;
    Evict m_evict;
    Prepare m_prepare;
    LifecyclePhase m_phase;
    std::uint64_t m_switchRevision = 0;
    std::optional<async::CancellationSource> m_switchSource;
    ProviderTarget m_activeTarget;
};

} // namespace quillo::core
