#pragma once
// The application's provider factory: turns one provider configuration into
// its recogniser (on-device, a realtime service, chat-completion recognition)
// and writes one "Transcribe provider: ..." line for every recogniser it
// builds. It never fails: no recogniser for the configuration (a chat-only
// provider, an address that does not parse) gives an unavailable provider
// whose reason says why. Addresses in reasons and log lines carry no
// credentials, query or fragment.
//
// Made and called on the main thread. The logger, the settings store, the
// token lookup and the error reporting (when given) must outlive the factory
// and every recogniser it builds; the sinks it hands out may be called from
// any thread.
#include <functional>
#include <memory>
#include <string>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/core/Logger.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceProvider.h"
#include "quillo/reporting/SentryIntegration.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::inference::transcribe::factory {

// Takes one message; callable from any thread.
using MessageSink = std::function<void(const std::string &message)>;

class DefaultInferenceProviderFactory final : public InferenceProviderFactory {
public:
    static constexpr const char *kChatProviderReason = "Chat provider cannot be used for transcription";
    static constexpr const char *kInvalidWebSocketURL = "Invalid WebSocket URL: ";
    static constexpr const char *kInvalidHTTPURL = "Invalid HTTP URL: ";
    // The chat-completion recogniser's limit per request, in seconds.
    static constexpr double kChatCompletionTimeoutSeconds = 60;

    // `settings` gives the debug-trace switch the trace sink reads; `tokens`
    // the cloud tokens the recognisers authenticate with; `reporting` (may be
    // null) takes the diagnostic breadcrumbs and the on-device metrics.
    DefaultInferenceProviderFactory(core::Logger &logger, const settings::SettingsStore &settings,
                                    const CloudTokenLookup &tokens, reporting::SentryIntegration *reporting);

    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &config) override;

    // Logs each message on the main thread, but only while debug tracing is
    // on when that happens; otherwise the message is dropped.
    MessageSink makeTraceSink() const;
    // Logs each message on the main thread.
    MessageSink makePerfSink() const;
    // Logs each message on the main thread, then adds it as an info
    // breadcrumb of category "asr_session".
    MessageSink makeDiagnosticSink() const;
    // What the on-device recogniser writes to: the trace and perf sinks, its
    // diagnostic lines to the log (those it already gave the perf sink are
    // not written twice), its metrics to the error reporting.
    ondevice::MLXInferenceProvider::Sinks makeOnDeviceSinks() const;

    // The fixed endpoints of the two services without an address setting.
    static const QUrl &dashScopeRealtimeBaseURL();
    static const QUrl &volcengineRealtimeBaseURL();

private:
    void log(const std::string &line) const;

    core::Logger &m_logger;
    const settings::SettingsStore &m_settings;
    const CloudTokenLookup &m_tokens;
    reporting::SentryIntegration *m_reporting;
};

} // namespace quillo::inference::transcribe::factory
