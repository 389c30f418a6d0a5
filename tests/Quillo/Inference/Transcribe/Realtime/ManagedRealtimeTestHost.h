/*
 * Answers a managed session's questions from public fields and records what the session does, so a
 * test sets the fields, runs the session, then compares the vectors. A provider comes from the
 * factory by name, the supplier turns it into scripted transports, and each transport writes to a
 * log the test can still read once the transport is gone. Both flow entry points end in one
 * private routine, which reads the recogniser they were given and reports an insertion or a
 * failure. Effects from different methods share one list of calls, so their relative order can be
 * checked too.
 */
#pragma once
// A recording host for managed realtime sessions: real recognition session
// manager (on a manual clock), health tracker and provider cache; settings,
// providers and tokens the test sets; streaming flows that read the offered
// recogniser to its end like the application's flows do (a failure goes to
// the interceptor first); every other call recorded as one line.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/hud/fakes/RecordingHUD.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeSession.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "../Session/TranscriptionPartReader.h"

namespace quillo::inference::transcribe::realtime::testing {

// A transport whose connection, received audio and answers the test scripts.
struct TransportScript {
    // The script is copied into each transport, so with this set every reconnection fails in the
    // same way as the first attempt.
    std::optional<InferenceError> connectError;
    // Sent while no audio byte has been logged yet. An empty first chunk leaves the log empty, so
    // the next chunk would send these parts again.
    std::vector<TranscriptionPart> partsOnFirstAudio;
    std::vector<TranscriptionPart> partsOnEndAudio;
    std::optional<InferenceError> eventsErrorOnEndAudio;
    // With false, and no error set above, endAudio leaves the event stream open and a reader keeps
    // waiting, which is how a test reaches a finalisation timeout.
    bool endEventsOnEndAudio = true;
};

// What one transport saw; outlives the transport.
struct TransportLog {
    int connects = 0;
    int endAudioCalls = 0;
    int closes = 0;
    // Chunks are joined without their boundaries: "ab" then "cd" reads as "abcd".
    QByteArray received;
};

// Holds both ends of one channel: the script is pushed into the sender, and the session reads the
// other end through events(). No timer or thread is involved, so parts appear only in response to
// send and endAudio.
class ScriptedTransport final : public session::SessionTransporting {
public:
    ScriptedTransport(TransportScript script, std::shared_ptr<TransportLog> log)
        : m_script(std::move(script)), m_log(std::move(log))
    {
        // The channel can't be made in the initialiser list because one call yields both ends,
        // hence the optional sender and the stream that is assigned here.
        auto [sender, receiver] = async::makeChannel<TranscriptionPart, InferenceError>();
        m_sender = sender;
        m_events = std::move(receiver);
    }
    QCoro::Task<Result<void, InferenceError>> connect(AudioFormat, TranscriptionOptions options,
                                                      async::CancellationToken) override
    {
        // Counted before the scripted error is looked at, so connects is the number of attempts,
        // failed ones included.
        ++m_log->connects;
        (void)options;
        if (m_script.connectError)
            co_return fail(*m_script.connectError);
        co_return Result<void, InferenceError>{};
    }
    QCoro::Task<Result<void, InferenceError>> send(QByteArray chunk) override
    {
        // The empty log doubles as the "first audio" flag, so this test must come before the chunk
        // is appended; after the append, a non-empty first chunk would hide the scripted parts.
        if (m_log->received.isEmpty())
            for (const auto &part : m_script.partsOnFirstAudio)
                m_sender->send(part);
        m_log->received += chunk;
        co_return Result<void, InferenceError>{};
    }
    QCoro::Task<Result<void, InferenceError>> endAudio() override
    {
        ++m_log->endAudioCalls;
        // Parts go out before the stream is finished, so a reader gets them ahead of the end or
        // the error.
        for (const auto &part : m_script.partsOnEndAudio)
            m_sender->send(part);
        // The error wins over endEventsOnEndAudio: with both set, the stream finishes once, with
        // the error.
        if (m_script.eventsErrorOnEndAudio)
            m_sender->finish(*m_script.eventsErrorOnEndAudio);
        else if (m_script.endEventsOnEndAudio)
            m_sender->finish();
        co_return Result<void, InferenceError>{};
    }
    // Refers to a member, so the stream must not be read after the transport is destroyed.
    core::TranscriptionPartStream &events() override { return m_events; }
    QCoro::Task<> close() override
    {
        // Closing is counted and nothing more. It does not finish the event stream, so a reader
        // still waiting on it is not released from here.
        ++m_log->closes;
        co_return;
    }

private:
    TransportScript m_script;
    std::shared_ptr<TransportLog> m_log;
    std::optional<async::AsyncChannel<TranscriptionPart, InferenceError>> m_sender;
    core::TranscriptionPartStream m_events;
};

// A streaming recogniser whose transports follow one script.
class ScriptedProvider final : public core::InferenceProvider, public session::SessionTransportProviding {
public:
    ScriptedProvider(std::string identifier, TransportScript script)
        : m_identifier(std::move(identifier)), m_script(std::move(script))
    {
    }
    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override { co_return false; }
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        // The failure arrives when the stream is read, not when transcribe is called. A flow
        // handed this provider directly, in place of a recogniser built on its transports,
        // therefore ends in the failure path.
        return core::TranscriptionStream::make(
            [](core::TranscriptionStreamContinuation, async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                co_return fail(InferenceError::providerUnavailable("not for whole recordings"));
            });
    }
    std::unique_ptr<session::SessionTransporting> makeSessionTransport() override
    {
        // The log is stored before the transport exists and is shared with it. Logs stay in
        // creation order, so transports[0] is the first connection and transports[1] the one that
        // followed it.
        transports.push_back(std::make_shared<TransportLog>());
        return std::make_unique<ScriptedTransport>(m_script, transports.back());
    }
    std::vector<std::shared_ptr<TransportLog>> transports;
    // Joins the audio of all transports in creation order, so replayed audio shows up twice: "ab"
    // on the first and "abcd" on the second give "ababcd".
    QByteArray receivedAudio() const
    {
        QByteArray all;
        for (const auto &transport : transports)
            all += transport->received;
        return all;
    }

private:
    std::string m_identifier;
    TransportScript m_script;
};

class MapTokens final : public CloudTokenLookup {
public:
    // The transparent comparator lets get() search with a string_view without first building a
    // std::string.
    std::map<std::string, std::string, std::less<>> tokens;
    std::optional<std::string> get(std::string_view key) const override
    {
        const auto found = tokens.find(key);
        if (found == tokens.end())
            return std::nullopt;
        return found->second;
    }
};

class RecordingFactory final : public InferenceProviderFactory {
public:
    // By provider name; a name without an entry gets a provider with no transport.
    std::map<std::string, std::function<std::shared_ptr<core::InferenceProvider>()>> makers;
    // Gains an entry on each makeProvider call, before the maker runs, so a provider reused from a
    // cache adds nothing here.
    std::vector<std::string> made;
    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &config) override
    {
        made.push_back(config.name);
        const auto maker = makers.find(config.name);
        if (maker != makers.end())
            return maker->second();
        // The empty script connects without error, accepts audio, sends no parts and ends its
        // events at endAudio.
        return std::make_shared<ScriptedProvider>("plain", TransportScript{});
    }
};

// Durations and counts share this record; which of the two a value is follows from the key, as
// nothing else marks it.
struct MetricRecord {
    std::string key;
    double value = 0;
    core::MetricAttributes attributes;
};

class ManagedRealtimeTestHost final : public ManagedRealtimeSessionHost {
public:
    // Must stay declared before the manager: members are initialised in declaration order, and the
    // manager's initialiser uses the clock.
    async::ManualClock clock;
    session::RecognitionSessionManager manager{clock};
    session::RealtimeProviderHealthTracker tracker;
    InferenceProviderCache cache;
    RecordingFactory factory;
    MapTokens tokens;
    hud::RecordingHUD hud;

    std::vector<AIProviderConfig> providers;
    // Handed out with its spaces still on, so any trimming a test observes was done by the caller.
    std::string language = " en ";
    bool itn = false;
    // Compared for equality, so raising it to 2 makes work that was started under generation 1
    // stale.
    std::uint64_t currentGeneration = 1;
    bool coordinator = true;
    std::map<std::uint64_t, session::SessionRecoveredTranscript> kept;
    std::vector<std::string> hotwords{"Quillo"};

    // Called when a flow starts, before it reads the recogniser.
    std::function<void()> onFlowStart;

    std::vector<std::string> calls;
    std::vector<std::string> lines;
    std::vector<std::string> breadcrumbs;
    std::vector<MetricRecord> metrics;
    std::vector<ManagedRealtimeReport> reports;
    // One index describes one flow across these three vectors and flowKinds: the entry method
    // pushes the kind, and runFlow pushes the others before it reads anything.
    std::vector<std::string> flowIdentifiers;
    std::vector<core::InferenceTrace> flowTraces;
    std::vector<TranscriptionOptions> flowOptions;
    std::vector<std::string> flowKinds;

    std::optional<AIProviderConfig> selected;
    // The coordinator's current session, if any; "idle" when not continuing.
    std::optional<SessionContinuationToken> currentSession;
    bool sessionIdle = false;
    // The cancel callback from the latest accepted registration. The host stores it without
    // calling it, so a test invokes it to play the part of a cancelling coordinator.
    std::function<void()> heldTask;

    std::optional<AIProviderConfig> selectedTranscribeProvider() const override { return selected; }
    bool registerSessionProcessingTask(std::uint64_t sessionID, std::uint64_t generation,
                                       std::function<void()> cancel) override
    {
        // Recorded before the check, so a refused registration is visible in the calls too.
        calls.push_back("register:" + std::to_string(sessionID) + ":" + std::to_string(generation));
        // Only the session ID has to match here; the generation is recorded but not compared.
        // canContinueSession is stricter and compares the whole token.
        if (!currentSession || currentSession->sessionID != sessionID)
            return false;
        heldTask = std::move(cancel);
        return true;
    }
    bool canContinueSession(const SessionContinuationToken &token) const override
    {
        return currentSession && *currentSession == token && !sessionIdle;
    }
    void finishSession(const SessionContinuationToken &token) override
    {
        // Leaves currentSession as it was, so a test that needs the session gone must clear that
        // field itself.
        calls.push_back("finish:" + std::to_string(token.sessionID));
    }
    std::string languageSetting() const override { return language; }
    bool itnEnabled() const override { return itn; }
    float vadThresholdDB() const override { return -120.0f; }
    std::vector<AIProviderConfig> transcribeProviders() const override { return providers; }
    // A reference to the live map: a token changed in the middle of a test is seen by the next
    // lookup.
    const CloudTokenLookup &cloudTokens() const override { return tokens; }
    QCoro::Task<std::vector<std::string>> resolvedHotwords(core::TranscriptionPipelineContext::Source source) override
    {
        calls.push_back("hotwords:" + std::string(core::rawValue(source)));
        co_return hotwords;
    }

    bool isInteractionGenerationCurrent(std::uint64_t generation) const override
    {
        return generation == currentGeneration;
    }
    bool hasInteractionCoordinator() const override { return coordinator; }
    std::optional<session::SessionRecoveredTranscript> recoverableTranscript(std::uint64_t sessionID) const override
    {
        const auto found = kept.find(sessionID);
        if (found == kept.end())
            return std::nullopt;
        return found->second;
    }
    void setRecoverableTranscript(std::optional<session::SessionRecoveredTranscript> transcript,
                                  std::uint64_t sessionID) override
    {
        // An absent transcript removes the entry instead of storing an empty one, so presence in
        // the map means there is something to recover. Erasing an unknown session does nothing.
        if (transcript)
            kept[sessionID] = *transcript;
        else
            kept.erase(sessionID);
    }
    void setSessionProgress(app::SessionProgress progress) override
    {
        // The stage is written as its enum number, so reordering that enum changes the strings
        // tests compare against.
        calls.push_back("progress:" + std::to_string(static_cast<int>(progress.stage)));
    }
    void noteComposeVisibleText(std::uint64_t sessionID, app::VisibleTextSource source) override
    {
        calls.push_back("composeVisible:" + std::to_string(sessionID) + ":" + std::string(app::rawValue(source)));
    }
    // Lifecycle events leave no line in the calls, so exact comparisons of that list need not
    // account for them.
    void noteComposeLifecycleEvent(std::uint64_t, session::RecognitionSessionLifecycleEventName) override {}
    void noteComposeAttempt(std::uint64_t sessionID, int attemptIndex, ComposeCaptureInput input) override
    {
        calls.push_back("composeAttempt:" + std::to_string(sessionID) + ":" + std::to_string(attemptIndex) + ":" +
                        (input == ComposeCaptureInput::live ? "live" : "replay"));
    }
    hud::HUDPresenting &interactionHUD() override { return hud; }

    // The unnamed arguments are dropped without being recorded. The cancellation token is among
    // them, so cancelling does not by itself stop this flow; it runs until the recogniser's stream
    // ends.
    QCoro::Task<> transcribeStreamingAndInsert(std::shared_ptr<core::InferenceProvider> provider,
                                               TranscriptionOptions options, AudioFormat format, bool, std::uint64_t,
                                               std::optional<std::uint64_t>, ManagedRealtimeFailureInterceptor interceptor,
                                               core::InferenceTrace trace, async::CancellationToken) override
    {
        flowKinds.push_back("ptt");
        co_await runFlow(std::move(provider), std::move(options), format, std::move(interceptor), std::move(trace));
    }
    QCoro::Task<> transcribeStreamingAndCompose(std::shared_ptr<core::InferenceProvider> provider,
                                                TranscriptionOptions options, AudioFormat format, bool, std::uint64_t,
                                                std::uint64_t, ManagedRealtimeFailureInterceptor interceptor,
                                                core::InferenceTrace trace, async::CancellationToken) override
    {
        flowKinds.push_back("compose");
        co_await runFlow(std::move(provider), std::move(options), format, std::move(interceptor), std::move(trace));
    }
    QCoro::Task<> handleTranscriptionFailure(core::TranscriptionSessionError error, std::optional<AIProviderConfig> provider,
                                             std::uint64_t sessionID) override
    {
        calls.push_back("failure:" + core::describe(error) + " provider=" + (provider ? provider->name : "none") +
                        " sid=" + std::to_string(sessionID));
        co_return;
    }
    bool presentRecoveredPartialResult(app::SessionTerminalReason reason, std::uint64_t sessionID,
                                       const std::string &flow) override
    {
        // Looks in the same map that setRecoverableTranscript fills, so the answer is true exactly
        // when a transcript is kept for this session.
        const auto transcript = recoverableTranscript(sessionID);
        calls.push_back("salvage:" + std::string(app::rawValue(reason)) + ":" + flow + ":" +
                        (transcript ? transcript->text : "<none>"));
        return transcript.has_value();
    }
    void scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &provider) override
    {
        calls.push_back("schedule:" + provider.name);
    }
    core::TranscriptionSessionError decorateManagedRealtimeFailureForDeferredSelection(core::TranscriptionSessionError error,
                                                                                       int count) override
    {
        // The error goes back unchanged, so a later "failure:" line describes the same error that
        // was passed in here.
        calls.push_back("decorate:" + std::to_string(count));
        return error;
    }
    InferenceProviderCache &providerCache() override { return cache; }
    InferenceProviderFactory &providerFactory() override { return factory; }
    std::optional<session::SessionTransportSupplier>
    makeSessionTransportSupplier(const std::shared_ptr<core::InferenceProvider> &provider) override
    {
        // A cast across to an unrelated interface, which works because the concrete provider
        // inherits both. A provider without that interface, or a null one, gives null and
        // therefore no supplier.
        auto *providing = dynamic_cast<session::SessionTransportProviding *>(provider.get());
        if (!providing)
            return std::nullopt;
        return session::SessionTransportSupplier(
            [provider, providing]() -> std::shared_ptr<session::SessionTransporting> {
                return providing->makeSessionTransport();
            });
    }
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(const core::InferenceProvider &provider) override
    {
        app::FrozenSessionPolicy policy;
        policy.providerIdentifier = provider.identifier();
        // The two limits differ so that a test can tell them apart: 3 seconds in, the push-to-talk
        // limit has passed and the compose limit has not.
        policy.finalization.pushToTalkTimeout = std::chrono::seconds(2);
        policy.finalization.composeTimeout = std::chrono::seconds(5);
        policy.realtimeHealth = app::RealtimeSessionHealthPolicy(std::chrono::seconds(1), 0);
        policy.policyID = "policy-" + provider.identifier();
        return policy;
    }
    session::RecognitionSessionManager &runtimeSessionManager() override { return manager; }
    session::RealtimeProviderHealthTracker &realtimeProviderHealthTracker() override { return tracker; }
    void log(const std::string &line) override { lines.push_back(line); }
    void addSessionBreadcrumb(const std::string &message) override { breadcrumbs.push_back(message); }
    void metricDistributionMs(const std::string &key, double valueMs, const core::MetricAttributes &attributes) override
    {
        metrics.push_back({key, valueMs, attributes});
    }
    void metricCount(const std::string &key, double value, const core::MetricAttributes &attributes) override
    {
        metrics.push_back({key, value, attributes});
    }
    void captureTranscriptionReport(ManagedRealtimeReport report) override { reports.push_back(std::move(report)); }

    // Lines that contain `needle`.
    std::vector<std::string> linesWith(const std::string &needle) const
    {
        std::vector<std::string> out;
        for (const auto &line : lines)
            if (line.find(needle) != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Matches at the start of a call, not anywhere in it as linesWith does. A prefix can match
    // more than intended: "progress:1" also finds "progress:12".
    std::vector<std::string> callsWith(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const auto &call : calls)
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call);
        return out;
    }

private:
    // Shared body of both flows. It records its inputs, runs the hook, then reads the recogniser
    // to the end; the outcome is either one failure decision or the insertions.
    QCoro::Task<> runFlow(std::shared_ptr<core::InferenceProvider> provider, TranscriptionOptions options,
                          AudioFormat format, ManagedRealtimeFailureInterceptor interceptor, core::InferenceTrace trace)
    {
        flowIdentifiers.push_back(provider->identifier());
        flowTraces.push_back(trace);
        flowOptions.push_back(options);
        // A mismatch adds a line instead of stopping the flow, so it surfaces in tests that
        // compare the calls exactly.
        if (format != AudioFormat::liveCapture())
            calls.push_back("wrong format");
        // Runs after the flow has been recorded and before transcribe, so a hook can change host
        // state and find this flow already listed.
        if (onFlowStart)
            onFlowStart();
        // The flow supplies one empty chunk, so text the recogniser returns can't come from audio
        // passed here.
        auto parts = provider->transcribe(core::singleChunkAudioStream({}), format, options);
        const auto outcome = co_await session::testing::readAll(parts);
        if (outcome.error) {
            // A missing interceptor counts as a refusal. Either way the flow stops here, and
            // complete parts read before the error are not inserted.
            if (!interceptor || !interceptor(*outcome.error))
                calls.push_back("flow failure shown");
            co_return;
        }
        // Partial, streaming and segment parts are skipped. Each complete part gets its own line,
        // so two results would appear as two insertions.
        for (const auto &part : outcome.parts)
            if (part.isComplete())
                calls.push_back("inserted:" + part.completeResult()->text);
    }
};

// The number goes into the last byte, so different arguments give different IDs and the same
// argument gives an equal one.
inline Uuid idOf(std::uint8_t n)
{
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

} // namespace quillo::inference::transcribe::realtime::testing
