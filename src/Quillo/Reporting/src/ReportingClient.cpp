/*
 * Turns errors, crashes, hangs, feedback, timed spans and metrics into envelopes and posts them
 * over HTTP. Callers build and serialize an envelope on their own thread; post() then queues the
 * bytes to the client's thread, where deliver() sends them. Client and spans meet in Shared: the
 * client owns it and spans hold it weakly, so a span may outlive the client and then sends
 * nothing. Metrics gather in Shared until a batch is full or a timer fires. Shared's mutex guards
 * what changes after construction, and each span has its own.
 */
#include "quillo/reporting/ReportingClient.h"

#include <deque>

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/UrlRedaction.h"
#include "quillo/bridge/Uuid.h"

namespace quillo::reporting {
namespace {

constexpr const char *kClientName = "quillo.reporting";
constexpr const char *kClientVersion = "1.0.0";

// Keeps milliseconds as the fraction: 1500 ms becomes 1.5. Anything finer is cut off.
double unixSeconds(async::WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return static_cast<double>(ms) / 1000.0;
}

// One draw gives 64 bits, which is 16 digits at 4 bits each, so a 32-digit id takes two draws. The
// caller must guard the generator, as newHexId() does with the mutex.
std::string hexId(std::size_t digits, std::mt19937_64 &random)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digits);
    while (out.size() < digits) {
        auto bits = random();
        for (int i = 0; i < 16 && out.size() < digits; ++i, bits >>= 4)
            out += kHex[bits & 0xF];
    }
    return out;
}

// The UUID without dashes and in lower case, the form in which events carry their id.
std::string eventId()
{
    std::string text = Uuid::random().toString();
    std::erase(text, '-');
    return ascii::lowered(text);
}

// The file's contents, or its last `limit` bytes from the start of a line
// when it is larger, so the newest lines always travel.
std::optional<std::string> readAttachment(const std::filesystem::path &path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    // A failed tellg() gives -1, which is treated as an empty file.
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    // With a limit of 300, a file of 1000 bytes is read from offset 700.
    const std::size_t start = size > limit ? size - limit : 0;
    in.seekg(static_cast<std::streamoff>(start));
    std::string data(size - start, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // The file may have shrunk since it was measured, so only the bytes really read are kept.
    data.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (start > 0) {
        const auto newline = data.find('\n');
        // The cut usually falls inside a line, so everything up to the first newline goes. A tail
        // without any newline becomes empty.
        data.erase(0, newline == std::string::npos ? data.size() : newline + 1);
    }
    return data;
}

} // namespace

// State shared by the client and its spans. The constructor fills options, address, clock,
// contexts and processTraceId before any span can see them; they are then only read and need no
// lock. The other fields below the mutex change later and are used under it. The mutex is not
// recursive, so methods that take it must not be called with it held.
struct ClientSpan::Shared {
    ReportingOptions options;
    ReportingAddress address;
    async::Clock *clock = nullptr;
    nlohmann::json contexts;

    std::mutex mutex;
    ReportingClient *owner = nullptr; // cleared when the client goes away
    std::optional<std::string> userEmail;
    std::vector<nlohmann::json> metrics;
    std::deque<nlohmann::json> breadcrumbs;
    // Gives all metrics of this client one common trace id.
    std::string processTraceId;
    std::mt19937_64 random{std::random_device{}()};

    std::string newHexId(std::size_t digits)
    {
        std::lock_guard lock(mutex);
        return hexId(digits, random);
    }

    // Rates of 0 or less and 1 or more are settled without a draw. Otherwise a number from 0 up to
    // but not including 1 is compared, so 0.25 picks about one in four.
    bool sample()
    {
        if (options.tracesSampleRate <= 0)
            return false;
        if (options.tracesSampleRate >= 1)
            return true;
        std::lock_guard lock(mutex);
        return std::uniform_real_distribution<double>(0, 1)(random) < options.tracesSampleRate;
    }

    nlohmann::json sdk() const { return {{"name", kClientName}, {"version", kClientVersion}}; }

    // The common base of each event; callers add their own type, tags or exception to the returned
    // copy. Takes the mutex for the email, so call it unlocked. A null level leaves the field out,
    // as transactions do.
    nlohmann::json event(const std::string &id, async::WallTime at, const char *level)
    {
        nlohmann::json e{{"event_id", id}, {"timestamp", unixSeconds(at)}, {"platform", "native"},
                         {"sdk", sdk()},    {"contexts", contexts}};
        if (level)
            e["level"] = level;
        if (options.release)
            e["release"] = *options.release;
        if (options.environment)
            e["environment"] = *options.environment;
        nlohmann::json user = nlohmann::json::object();
        {
            std::lock_guard lock(mutex);
            if (userEmail)
                user["email"] = *userEmail;
        }
        if (options.sendDefaultPii)
            user["ip_address"] = "{{auto}}";
        if (!user.empty())
            e["user"] = user;
        return e;
    }

    // Starts an envelope with no items. Metrics pass no id, since their batch belongs to no single
    // event.
    Envelope envelope(const std::optional<std::string> &id) const
    {
        Envelope envelope;
        if (id)
            envelope.header["event_id"] = *id;
        envelope.header["dsn"] = address.text;
        envelope.header["sdk"] = sdk();
        envelope.header["sent_at"] = unixSeconds(clock->wallNow());
        return envelope;
    }

    // Runs `work` on the client's thread, unless the client has gone away.
    template <class Work>
    void onOwnerThread(Work work)
    {
        // Held until the call is queued: the client's destructor takes the same mutex to clear
        // owner, so the client cannot vanish between the check and the call. Calls still queued
        // when it is destroyed are dropped by Qt.
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        ReportingClient *client = owner;
        QMetaObject::invokeMethod(
            client, [client, work = std::move(work)]() mutable { work(*client); }, Qt::QueuedConnection);
    }

    // Serializes on the calling thread, so only finished bytes cross over. The kinds text serves
    // the log line alone.
    void post(const Envelope &envelope, std::string kinds)
    {
        onOwnerThread([body = QByteArray::fromStdString(envelope.serialize()),
                       kinds = std::move(kinds)](ReportingClient &client) { client.deliver(body, kinds); });
    }

    std::optional<Envelope> takeMetrics()
    {
        std::vector<nlohmann::json> batch;
        {
            std::lock_guard lock(mutex);
            // The swap empties the queue in one step, so two flushes at once cannot send a metric
            // twice, and the JSON is built without the lock.
            batch.swap(metrics);
        }
        if (batch.empty())
            return std::nullopt;
        Envelope out = envelope(std::nullopt);
        nlohmann::json payload{{"items", batch}};
        out.items.push_back({{{"type", "trace_metric"},
                              {"item_count", batch.size()},
                              {"content_type", "application/vnd.sentry.items.trace-metric+json"}},
                             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        return out;
    }
};

// Starts a transaction, the root of a span tree. Its parent id stays empty, which is how the other
// methods tell it from a nested span. The ids stay empty only if the client is already gone, and
// then nothing is sent.
ClientSpan::ClientSpan(std::weak_ptr<Shared> client, std::string name, std::string operation, bool sampled,
                       async::WallTime start)
    : m_client(std::move(client)), m_name(std::move(name)), m_operation(std::move(operation)), m_sampled(sampled),
      m_start(start)
{
    if (auto shared = m_client.lock()) {
        m_traceId = shared->newHexId(32);
        m_spanId = shared->newHexId(16);
    }
}

// Starts a nested span, which takes over the transaction's trace id and draws only its own span
// id.
ClientSpan::ClientSpan(std::weak_ptr<Shared> client, std::weak_ptr<ClientSpan> transaction, std::string traceId,
                       std::string parentSpanId, std::string operation, std::string description,
                       async::WallTime start)
    : m_client(std::move(client)), m_operation(std::move(operation)), m_description(std::move(description)),
      m_start(start), m_traceId(std::move(traceId)), m_transaction(std::move(transaction)),
      m_parentSpanId(std::move(parentSpanId))
{
    if (auto shared = m_client.lock())
        m_spanId = shared->newHexId(16);
}

void ClientSpan::setTag(const std::string &key, const std::string &value)
{
    std::lock_guard lock(m_mutex);
    // Once finished, a span ignores changes, so finish() can go on without the lock after copying
    // the tags.
    if (!m_finished)
        m_tags[key] = value;
}

void ClientSpan::setData(const std::string &key, nlohmann::json value)
{
    std::lock_guard lock(m_mutex);
    if (!m_finished)
        m_data[key] = std::move(value);
}

// Callers must be ready for null: it is returned when the client is gone, this span has finished,
// or the transaction has finished or been released. The child is not sent by itself but travels
// with its transaction.
std::shared_ptr<ClientSpan> ClientSpan::startChild(const std::string &operation, const std::string &description)
{
    auto shared = m_client.lock();
    if (!shared)
        return nullptr;
    std::weak_ptr<ClientSpan> transaction;
    std::string traceId;
    std::string parentSpanId;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return nullptr;
        // Children of children are also listed at the root. If A starts B and B starts C, A holds
        // both, and C's parent id points to B.
        transaction = m_parentSpanId.empty() ? weak_from_this() : m_transaction;
        traceId = m_traceId;
        parentSpanId = m_spanId;
    }
    auto root = transaction.lock();
    if (!root)
        return nullptr;
    auto child = std::make_shared<ClientSpan>(shared, transaction, std::move(traceId), std::move(parentSpanId),
                                              operation, description, shared->clock->wallNow());
    {
        // This span may itself be the root, so its own lock had to be released first; taking it
        // twice would deadlock.
        std::lock_guard lock(root->m_mutex);
        // Checked again because the root can finish between the two locks, and a child added after
        // that would never be sent.
        if (root->m_finished)
            return nullptr;
        // The root owns its children while they refer to it weakly, so no ownership cycle keeps
        // the tree alive.
        root->m_children.push_back(child);
    }
    return child;
}

// A child still running when its transaction ends borrows the transaction's end time and is marked
// "deadline_exceeded".
nlohmann::json ClientSpan::childJson(async::WallTime transactionEnd)
{
    std::lock_guard lock(m_mutex);
    nlohmann::json span{{"span_id", m_spanId},
                        {"parent_span_id", m_parentSpanId},
                        {"trace_id", m_traceId},
                        {"op", m_operation},
                        {"description", m_description},
                        {"start_timestamp", unixSeconds(m_start)},
                        {"timestamp", unixSeconds(m_end.value_or(transactionEnd))},
                        {"status", m_finished ? "ok" : "deadline_exceeded"},
                        {"tags", m_tags},
                        {"data", m_data}};
    return span;
}

// Ends the span; a second call does nothing. A sampled transaction is built and posted here
// together with its children.
void ClientSpan::finish()
{
    auto shared = m_client.lock();
    nlohmann::json tags;
    nlohmann::json data;
    std::vector<std::shared_ptr<ClientSpan>> children;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        // Set under the lock before anything is collected, so later tags, data and children are
        // refused rather than half included.
        m_finished = true;
        if (shared)
            m_end = shared->clock->wallNow();
        // A nested span only keeps its end; its transaction sends it.
        if (!m_parentSpanId.empty())
            return;
        tags = m_tags;
        data = m_data;
        // Taken out so that the children can be locked one by one in childJson() while the root is
        // unlocked.
        children.swap(m_children);
    }
    // An unsampled transaction still tracks its spans and is dropped here. m_end is set whenever
    // shared exists, so reading it below is valid.
    if (!shared || !m_sampled)
        return;
    const auto end = *m_end;
    const std::string id = eventId();
    auto transaction = shared->event(id, end, nullptr);
    transaction["type"] = "transaction";
    transaction["transaction"] = m_name;
    transaction["start_timestamp"] = unixSeconds(m_start);
    transaction["tags"] = tags;
    transaction["spans"] = nlohmann::json::array();
    for (const auto &child : children)
        transaction["spans"].push_back(child->childJson(end));
    // The transaction's own ids and data belong in its trace context; the spans array lists only
    // its children.
    transaction["contexts"]["trace"] = {{"trace_id", m_traceId}, {"span_id", m_spanId}, {"op", m_operation},
                                        {"status", "ok"},        {"data", data}};
    Envelope envelope = shared->envelope(id);
    // Repeats the trace facts in the envelope header. The rate is text with six decimals, so 0.25
    // becomes "0.250000", and "sampled" is fixed because unsampled transactions returned earlier.
    nlohmann::json trace{{"trace_id", m_traceId}, {"public_key", shared->address.publicKey},
                         {"sample_rate", std::to_string(shared->options.tracesSampleRate)}, {"sampled", "true"},
                         {"transaction", m_name}};
    if (shared->options.release)
        trace["release"] = *shared->options.release;
    if (shared->options.environment)
        trace["environment"] = *shared->options.environment;
    envelope.header["trace"] = trace;
    envelope.items.push_back({{{"type", "transaction"}, {"content_type", "application/json"}},
                              transaction.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    shared->post(envelope, "transaction");
}

// The clock is kept by reference and must outlive the client, whose destructor still uses it.
ReportingClient::ReportingClient(ReportingOptions options, ReportingAddress address, async::Clock &clock,
                                 LogSink log, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<ClientSpan::Shared>()),
      m_network(std::make_unique<QNetworkAccessManager>()), m_clock(clock), m_log(std::move(log))
{
    m_shared->options = std::move(options);
    m_shared->address = std::move(address);
    m_shared->clock = &clock;
    m_shared->owner = this;
    m_shared->processTraceId = m_shared->newHexId(32);
    nlohmann::json contexts{{"os",
                             {{"name", "Linux"},
                              {"version", QSysInfo::prettyProductName().toStdString()},
                              {"kernel_version", QSysInfo::kernelVersion().toStdString()}}}};
    // The app version is sent only along with an app name, because it sits in the same context.
    if (!QCoreApplication::applicationName().isEmpty()) {
        contexts["app"] = {{"app_name", QCoreApplication::applicationName().toStdString()}};
        if (!QCoreApplication::applicationVersion().isEmpty())
            contexts["app"]["app_version"] = QCoreApplication::applicationVersion().toStdString();
    }
    m_shared->contexts = contexts;
    // The address carries a key, so this logs the envelope URL, built without the key, in redacted
    // form.
    if (m_shared->options.debug && m_log)
        m_log("[Reporting] started address=" + redactedUrl(m_shared->address.envelopeUrl()));
}

ReportingClient::~ReportingClient()
{
    // The timer's callback uses this client, so it must not fire after destruction.
    m_clock.cancel(m_metricTimer);
    std::lock_guard lock(m_shared->mutex);
    // From here on, onOwnerThread() finds no client and discards its work.
    m_shared->owner = nullptr;
}

bool ReportingClient::isEnabled() const
{
    return true;
}

const ReportingOptions &ReportingClient::options() const
{
    return m_shared->options;
}

void ReportingClient::setUser(const std::optional<std::string> &email)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->userEmail = email;
}

// Returns the event id at once, before anything is sent, so callers can quote it, for example as
// the associated event of a feedback.
std::string ReportingClient::captureError(const ReportedError &error,
                                          const std::function<void(EventScope &)> &configureScope)
{
    EventScope scope;
    // Runs on the calling thread before the event is built, so it can add tags, extra values and
    // attachments.
    if (configureScope)
        configureScope(scope);
    const std::string id = eventId();
    auto event = m_shared->event(id, m_clock.wallNow(), "error");
    event["exception"]["values"] = nlohmann::json::array(
        {{{"type", error.type}, {"value", error.value}, {"mechanism", {{"type", "generic"}, {"handled", true}}}}});
    if (!scope.tags.empty())
        event["tags"] = scope.tags;
    if (!scope.extra.empty())
        event["extra"] = scope.extra;
    {
        // Copied rather than taken, so the next error carries the same breadcrumbs again, up to
        // the limit.
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->breadcrumbs.empty())
            event["breadcrumbs"]["values"] =
                nlohmann::json::array_t(m_shared->breadcrumbs.begin(), m_shared->breadcrumbs.end());
    }
    Envelope envelope = m_shared->envelope(id);
    envelope.items.push_back({{{"type", "event"}, {"content_type", "application/json"}},
                              event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    std::string kinds = "event";
    for (const auto &path : scope.attachments) {
        // Read now, on the calling thread, so the attachment shows the file as it is at the time
        // of the error. A file that cannot be opened is left out and the event still goes.
        auto data = readAttachment(path, m_shared->options.maxAttachmentSize);
        if (!data)
            continue;
        envelope.items.push_back({{{"type", "attachment"},
                                   {"filename", path.filename().string()},
                                   {"content_type", "text/plain"},
                                   {"attachment_type", "event.attachment"}},
                                  std::move(*data)});
        // An error with two readable attachments is logged as "event+attachment+attachment".
        kinds += "+attachment";
    }
    m_shared->post(envelope, kinds);
    return id;
}

std::string ReportingClient::captureCrash(const PreviousCrash &crash)
{
    const std::string id = eventId();
    // Uses the time of the crash where the marker has it, and otherwise the present time.
    auto event = m_shared->event(id, crash.time.value_or(m_clock.wallNow()), "fatal");
    // The program may have been updated since the crash, so the marker's release replaces the
    // current one.
    if (crash.release)
        event["release"] = *crash.release;
    event["exception"]["values"] = nlohmann::json::array(
        {{{"type", crash.signalName},
          {"value", "The previous run was ended by signal " + std::to_string(crash.signal) + " (" + crash.signalName +
                        ")."},
          {"mechanism",
           {{"type", "signalhandler"},
            {"handled", false},
            {"meta", {{"signal", {{"number", crash.signal}, {"name", crash.signalName}}}}}}}}});
    Envelope envelope = m_shared->envelope(id);
    envelope.items.push_back({{{"type", "event"}, {"content_type", "application/json"}},
                              event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    m_shared->post(envelope, "crash");
    return id;
}

std::string ReportingClient::captureAppHang(async::Duration unanswered)
{
    // The message says "at least" because the main thread may still be blocked when this is
    // measured.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(unanswered).count();
    const std::string id = eventId();
    auto event = m_shared->event(id, m_clock.wallNow(), "error");
    event["exception"]["values"] = nlohmann::json::array(
        {{{"type", "AppHang"},
          {"value", "The main thread did not respond for at least " + std::to_string(ms) + " ms."},
          {"mechanism", {{"type", "app_hang"}, {"handled", true}}}}});
    Envelope envelope = m_shared->envelope(id);
    envelope.items.push_back({{{"type", "event"}, {"content_type", "application/json"}},
                              event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    m_shared->post(envelope, "app_hang");
    return id;
}

void ReportingClient::captureFeedback(const UserFeedback &feedback)
{
    const std::string id = eventId();
    auto event = m_shared->event(id, m_clock.wallNow(), "info");
    event["type"] = "feedback";
    nlohmann::json context{{"message", feedback.message}, {"source", feedback.source}};
    if (feedback.name)
        context["name"] = *feedback.name;
    if (feedback.email)
        context["contact_email"] = *feedback.email;
    if (feedback.associatedEventId)
        context["associated_event_id"] = *feedback.associatedEventId;
    // Added to this event's copy of the contexts; the shared ones stay as they were.
    event["contexts"]["feedback"] = context;
    Envelope envelope = m_shared->envelope(id);
    envelope.items.push_back({{{"type", "feedback"}, {"content_type", "application/json"}},
                              event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    m_shared->post(envelope, "feedback");
}

// The sampling choice is made once, here, and covers the whole tree. An unsampled transaction is
// still a usable span, so callers need no special case.
std::shared_ptr<ClientSpan> ReportingClient::startTransaction(const std::string &name, const std::string &operation)
{
    return std::make_shared<ClientSpan>(m_shared, name, operation, m_shared->sample(), m_clock.wallNow());
}

namespace {

nlohmann::json metricItem(const std::string &key, const char *type, double value, const MetricAttributes &attributes,
                          async::WallTime at, const std::string &traceId)
{
    nlohmann::json attributeValues = nlohmann::json::object();
    // Each attribute travels with its type, and all are sent as strings.
    for (const auto &[name, text] : attributes)
        attributeValues[name] = {{"value", text}, {"type", "string"}};
    return {{"timestamp", unixSeconds(at)}, {"trace_id", traceId}, {"name", key},
            {"type", type},                 {"value", value},      {"attributes", attributeValues}};
}

} // namespace

void ReportingClient::recordDistribution(const std::string &key, double value, const std::string &unit,
                                         const MetricAttributes &attributes)
{
    auto metric = metricItem(key, "distribution", value, attributes, m_clock.wallNow(), m_shared->processTraceId);
    // Only distributions carry a unit; an empty one is left out.
    if (!unit.empty())
        metric["unit"] = unit;
    enqueueMetric(std::move(metric));
}

void ReportingClient::recordGauge(const std::string &key, double value, const MetricAttributes &attributes)
{
    enqueueMetric(metricItem(key, "gauge", value, attributes, m_clock.wallNow(), m_shared->processTraceId));
}

void ReportingClient::recordCount(const std::string &key, double value, const MetricAttributes &attributes)
{
    enqueueMetric(metricItem(key, "counter", value, attributes, m_clock.wallNow(), m_shared->processTraceId));
}

void ReportingClient::addBreadcrumb(const std::string &level, const std::string &category, const std::string &message)
{
    nlohmann::json crumb = {{"timestamp", unixSeconds(m_clock.wallNow())},
                            {"level", level},
                            {"category", category},
                            {"message", message}};
    std::lock_guard lock(m_shared->mutex);
    m_shared->breadcrumbs.push_back(std::move(crumb));
    // The oldest breadcrumbs go first once the limit is passed.
    while (m_shared->breadcrumbs.size() > kBreadcrumbLimit)
        m_shared->breadcrumbs.pop_front();
}

// Adds one metric and decides under the same lock what follows. The first into an empty queue arms
// the timer, and the one that fills the batch flushes at once. Those between do neither, since a
// timer is already on its way.
void ReportingClient::enqueueMetric(nlohmann::json metric)
{
    bool first = false;
    bool full = false;
    {
        std::lock_guard lock(m_shared->mutex);
        first = m_shared->metrics.empty();
        m_shared->metrics.push_back(std::move(metric));
        full = m_shared->metrics.size() >= kMetricBatchSize;
    }
    if (full)
        flushMetrics();
    else if (first)
        m_shared->onOwnerThread([](ReportingClient &client) { client.armMetricTimer(); });
}

void ReportingClient::flushMetrics()
{
    // The timer may fire after a full batch has already gone. takeMetrics() then returns nothing
    // and no request is made.
    if (auto envelope = m_shared->takeMetrics())
        m_shared->post(*envelope, "metrics");
}

void ReportingClient::armMetricTimer()
{
    // A batch flushed early leaves its timer running, so the first metric of the next batch can
    // find one armed and relies on it.
    if (m_metricTimer != async::kNoTimer)
        return;
    m_metricTimer = m_clock.schedule(kMetricFlushInterval, [this] {
        // Cleared before the flush, so that a metric arriving from now on can arm a new timer.
        m_metricTimer = async::kNoTimer;
        flushMetrics();
    });
}

// Runs on the client's thread, where the network manager lives. The outcome is logged and
// signalled, and a failed body is not kept for another try.
void ReportingClient::deliver(const QByteArray &body, const std::string &kinds)
{
    const auto &address = m_shared->address;
    QNetworkRequest request(QUrl(QString::fromStdString(address.envelopeUrl())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-sentry-envelope"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray(kClientName) + "/" + QByteArray(kClientVersion));
    request.setRawHeader("X-Sentry-Auth",
                         QByteArray::fromStdString(address.authHeader(std::string(kClientName) + "/" + kClientVersion)));
    // Gives up after 30 seconds without progress, so a stalled server ends as a failed send.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network->post(request, body);
    // With this client as context object, the connection ends when the client is destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply, kinds] {
        reply->deleteLater();
        // Without an HTTP answer the attribute is empty and the status becomes 0, which is also
        // what deliveryFinished then reports.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        // Failures are logged whenever there is a sink, successes only in debug mode.
        if (m_log && (!delivered || m_shared->options.debug)) {
            m_log(std::string("[Reporting] ") + (delivered ? "sent" : "send.failed") + " kind=" + kinds +
                  " status=" + std::to_string(status) +
                  (delivered ? std::string() : " error=" + reply->errorString().toStdString()));
        }
        Q_EMIT deliveryFinished(status);
    });
}

} // namespace quillo::reporting
