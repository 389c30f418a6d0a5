/*
 * Sets up one ReportingClient from the resolved options and passes errors, feedback, traces,
 * metrics and breadcrumbs on to it. startIfConfigured has to run first; until it has made a
 * client, the other calls do nothing or return no value. Two gates guard the client: capture and
 * captureFeedback wait for m_isStarted, which a task posted to the main thread sets, while traces,
 * metrics and breadcrumbs go by m_runningClient and the client's own isEnabled. Starting also
 * reports a crash of the previous run, installs crash handlers and starts the hang watchdog, which
 * the destructor takes down again.
 */
#include "quillo/reporting/SentryIntegration.h"

#include <cmath>
#include <type_traits>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/diagnostics/DiagnosticsReport.h"

namespace quillo::reporting {
namespace {

// The empty alternative needs its own branch because std::monostate has no JSON conversion; it
// becomes null.
nlohmann::json toJson(const core::SpanValue &value)
{
    return std::visit(
        [](const auto &v) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return v;
        },
        value);
}

} // namespace

// The switch has no default, so a compiler can warn when a new category lacks a case; the last
// return covers values outside the enumeration.
std::string_view tagValue(ReportCategory category)
{
    switch (category) {
    case ReportCategory::transcription:
        return "transcription";
    case ReportCategory::warmup:
        return "warmup";
    case ReportCategory::recording:
        return "recording";
    case ReportCategory::download:
        return "download";
    case ReportCategory::network:
        return "network";
    case ReportCategory::other:
        return "other";
    }
    return "other";
}

ReportableError ReportableError::from(const async::Error &error)
{
    return {error.domain, error.code, error.description};
}

// The numeric value of the kind becomes the code and ends up in the title that capture builds, so
// reordering the kinds changes how the same failure is reported.
ReportableError ReportableError::from(const InferenceError &error)
{
    return {"InferenceError", static_cast<int>(error.kind()), error.describe()};
}

// The lock is shared with finish, which empties m_span; data that arrives after that is dropped.
void SentryIntegration::TraceSpan::setData(const std::string &key, core::SpanValue value)
{
    std::lock_guard lock(m_mutex);
    if (m_span)
        m_span->setData(key, toJson(value));
}

void SentryIntegration::TraceSpan::setTag(const std::string &key, const std::string &value)
{
    std::lock_guard lock(m_mutex);
    if (m_span)
        m_span->setTag(key, value);
}

// Gives null once this span is finished. The child gets a wrapper with its own lock and pointer,
// so finishing the parent's wrapper does not empty the child's.
std::shared_ptr<core::TranscriptionTraceSpan> SentryIntegration::TraceSpan::startChild(const std::string &operation,
                                                                                       const std::string &description)
{
    std::shared_ptr<ClientSpan> child;
    {
        std::lock_guard lock(m_mutex);
        if (m_span)
            child = m_span->startChild(operation, description);
    }
    if (!child)
        return nullptr;
    return std::make_shared<TraceSpan>(std::move(child));
}

void SentryIntegration::TraceSpan::finish()
{
    std::shared_ptr<ClientSpan> span;
    {
        std::lock_guard lock(m_mutex);
        // Taking the span out under the lock means that of several finish calls only one finds it.
        // The span's own finish then runs with the lock released.
        span.swap(m_span);
    }
    if (span)
        span->finish();
}

SentryIntegration::Environment SentryIntegration::processEnvironment()
{
    Environment environment;
    // Has to be set before the crash marker's path, which is resolved from this lookup.
    environment.env = paths::processEnvironment();
    environment.info = loadApplicationInfo(defaultApplicationInfoPath());
    environment.crashMarkerFile = paths::resolveFolders(environment.env).data / "crash-marker";
    environment.systemSnapshot = [] { return diagnostics::DiagnosticsReport::systemSnapshot(); };
    return environment;
}

// Fills in the two members that later code uses without a check. The replacement lookup finds
// nothing, so the settings then come from the info map alone. The log and the snapshot function
// may stay empty, as they are tested where they are used.
SentryIntegration::SentryIntegration(Environment environment) : m_environment(std::move(environment))
{
    if (!m_environment.env)
        m_environment.env = [](const std::string &) { return std::optional<std::string>(); };
    if (!m_environment.clock)
        m_environment.clock = &async::SystemClock::shared();
}

SentryIntegration::~SentryIntegration()
{
    *m_alive = false;
    // The watchdog goes before the client because its callback holds a plain pointer to it.
    m_watchdog.reset();
    m_runningClient = nullptr;
    // Handlers are removed only if this object installed them, so one that never started leaves
    // them as they are.
    if (m_installedCrashHandlers)
        CrashMarker::uninstall();
}

// Once a client exists, further calls return at once and ignore their address; a changed one goes
// through setUserEmail. After a missing or refused DSN there is still no client, so a later call
// tries again.
void SentryIntegration::startIfConfigured(const std::string &reportEmail)
{
    if (m_client)
        return;
    auto options = resolveReportingOptions(m_environment.env, m_environment.info);
    if (!options)
        return;
    auto address = ReportingAddress::parse(options->dsn);
    if (!address) {
        // The address may carry a key: only the reason is logged.
        if (m_environment.log)
            m_environment.log("[Reporting] start.refused reason=" + std::string(describe(address.error())));
        return;
    }

    m_client = std::make_unique<ReportingClient>(*options, *address, *m_environment.clock, m_environment.log);
    m_runningClient = m_client.get();
    ReportingClient *client = m_client.get();
    // The tasks posted below may run after this object is gone; they lock this pointer before they
    // touch a member.
    std::weak_ptr<bool> alive = m_alive;

    // A crash in the previous run: report it, and keep its event's identifier
    // for the crash prompt.
    if (!m_environment.crashMarkerFile.empty()) {
        // Must come before the install below: both use the same file, and the old marker has to be
        // taken before new handlers work with that path.
        if (auto crash = CrashMarker::takePrevious(m_environment.crashMarkerFile)) {
            const std::string id = client->captureCrash(*crash);
            async::postToMainThread([this, alive, id] {
                if (alive.lock())
                    m_crashedEventIdString = id;
            });
        }
        // Without a private folder no handlers are installed, but the previous crash has been
        // reported by then and the start goes on.
        if (files::ensurePrivateFolder(m_environment.crashMarkerFile.parent_path()))
            m_installedCrashHandlers = CrashMarker::install(m_environment.crashMarkerFile, options->release);
    }
    if (options->enableAppHangTracking) {
        const auto timeout = std::chrono::duration_cast<async::Duration>(
            std::chrono::duration<double>(options->appHangTimeoutSeconds));
        m_watchdog = std::make_unique<AppHangWatchdog>(
            timeout, [client](async::Duration unanswered) { client->captureAppHang(unanswered); });
    }

    // Until the main thread runs this task, capture and captureFeedback still decline, although
    // traces and metrics already reach the client.
    async::postToMainThread([this, alive] {
        if (alive.lock())
            m_isStarted = true;
    });

    if (reportEmail.empty())
        setUserEmail(std::nullopt);
    else
        setUserEmail(reportEmail);
}

// An address given before the start is not kept, which is why startIfConfigured takes one of its
// own. A blank text such as "  " clears the user just as no value does.
void SentryIntegration::setUserEmail(const std::optional<std::string> &email)
{
    if (!m_client)
        return;
    if (email && !unicode::isBlank(*email))
        m_client->setUser(*email);
    else
        m_client->setUser(std::nullopt);
}

// Returns the client's result for the event, or nothing before the start has completed.
QCoro::Task<std::optional<std::string>> SentryIntegration::capture(ReportableError error, ReportCategory category,
                                                                   std::optional<std::string> providerName,
                                                                   std::optional<std::string> providerModel,
                                                                   std::optional<std::string> logFilePath)
{
    if (!m_isStarted || !m_client)
        co_return std::nullopt;
    const auto snapshot =
        m_environment.systemSnapshot ? m_environment.systemSnapshot() : std::map<std::string, std::string>{};
    // The title joins domain and code, for example "InferenceError (2)"; the description is passed
    // separately.
    ReportedError reported{error.domain + " (" + std::to_string(error.code) + ")", error.description};
    // The callback refers to this coroutine's locals, so it must run before captureError returns.
    co_return m_client->captureError(reported, [&](EventScope &scope) {
        scope.tags["report.category"] = std::string(tagValue(category));
        scope.tags["provider.name"] = providerName.value_or("unknown");
        scope.tags["provider.model"] = providerModel.value_or("unknown");
        // The prefix keeps snapshot entries apart from other extras: a key "os" is sent as
        // "sys.os".
        for (const auto &[key, value] : snapshot)
            scope.extra["sys." + key] = value;
        if (logFilePath && !logFilePath->empty())
            scope.attachments.emplace_back(*logFilePath);
    });
}

void SentryIntegration::captureFeedback(const UserFeedback &feedback)
{
    if (m_isStarted && m_client)
        m_client->captureFeedback(feedback);
}

std::shared_ptr<core::TranscriptionTraceSpan> SentryIntegration::startTrace(
    const std::string &name, const std::string &operation, const std::map<std::string, std::string> &tags,
    const TraceData &data)
{
    // The pointer is read once into a local, so the check and the calls below use the same client.
    ReportingClient *client = m_runningClient;
    if (!client || !client->isEnabled())
        return nullptr;
    auto transaction = client->startTransaction(name, operation);
    // Tags and data are set before the transaction is wrapped, while no other caller can hold it
    // yet, so TraceSpan's lock is not needed.
    for (const auto &[key, value] : tags)
        transaction->setTag(key, value);
    for (const auto &[key, value] : data)
        transaction->setData(key, toJson(value));
    return std::make_shared<TraceSpan>(std::move(transaction));
}

// A negative or non-finite duration is dropped without notice, so it cannot distort the
// distribution.
void SentryIntegration::metricDistributionMs(const std::string &key, double valueMs,
                                             const MetricAttributes &attributes)
{
    ReportingClient *client = m_runningClient;
    if (!client || !client->isEnabled() || !std::isfinite(valueMs) || valueMs < 0)
        return;
    client->recordDistribution(key, valueMs, "millisecond", attributes);
}

// Negative values pass here, unlike in metricDistributionMs; only NaN and infinities are dropped.
void SentryIntegration::metricGauge(const std::string &key, double value, const MetricAttributes &attributes)
{
    ReportingClient *client = m_runningClient;
    if (!client || !client->isEnabled() || !std::isfinite(value))
        return;
    client->recordGauge(key, value, attributes);
}

void SentryIntegration::metricCount(const std::string &key, double value, const MetricAttributes &attributes)
{
    ReportingClient *client = m_runningClient;
    if (!client || !client->isEnabled() || !std::isfinite(value))
        return;
    client->recordCount(key, value, attributes);
}

void SentryIntegration::addBreadcrumb(const std::string &level, const std::string &category, const std::string &message)
{
    ReportingClient *client = m_runningClient;
    if (!client || !client->isEnabled())
        return;
    client->addBreadcrumb(level, category, message);
}

} // namespace quillo::reporting
