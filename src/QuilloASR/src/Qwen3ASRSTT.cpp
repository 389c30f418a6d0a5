/*
 * Recognises speech by running each piece of model work as a job on one serial worker, while the
 * caller holds a Pending that the job, or its abandonment, fulfils. Inside a transcription the
 * samples become log-mel energies, then encoder features, a prompt with those features embedded, a
 * prefill, and decoded tokens parsed into text and language. A caller may feed samples during
 * recording through an Ahead handle, whose encoder and prefill work the later transcription takes
 * over where it still fits the final audio. Jobs point at the Impl without owning it, so the
 * destructor must end the worker before anything else goes.
 */
#include "quillo/asr/Qwen3ASRSTT.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "quillo/asr/SerialWorker.h"
#include "quillo/asr/AudioEncoder.h"
#include "quillo/asr/BufferCache.h"
#include "quillo/asr/Decoding.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/PromptPrefix.h"
#include "quillo/asr/Qwen3ASRAudio.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/Qwen3ASRTokenizer.h"
#include "quillo/asr/TensorGuard.h"
#include "quillo/asr/TensorThreads.h"

namespace quillo::asr {

namespace {

// Clips below this length give an empty, successful result without running the model; a clip of
// exactly 400 samples does run it.
constexpr std::size_t kMinimumSamples = 400;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Answer for a job the worker drops unrun. Each job that has a promise passes this in its second
// callback, so that a Pending is fulfilled in that case too.
Qwen3ASRError released()
{
    return {Qwen3ASRErrorKind::Cancelled, "the recogniser was released before the work ran"};
}

// A stop token that fires when either of two does.
class EitherStop {
public:
    // Either callback may fire inside this constructor, because a stop_callback runs at once when
    // its token is already stopped. The callbacks keep the address of m_source, so an EitherStop
    // has to stay where it was built; stop_callback members rule out copying and moving it.
    EitherStop(std::stop_token a, std::stop_token b)
        : m_a(std::move(a), Request{&m_source}), m_b(std::move(b), Request{&m_source})
    {
    }
    std::stop_token token() const { return m_source.get_token(); }

private:
    struct Request {
        std::stop_source *source;
        void operator()() const { source->request_stop(); }
    };
    // Must stay declared before the callbacks: it then exists when they are registered, and
    // outlives them on destruction, when they deregister before the source they point at is gone.
    std::stop_source m_source;
    std::stop_callback<Request> m_a, m_b;
};

} // namespace

// Work done for one utterance before its recording ends. The handle is shared between the caller
// and the queued jobs, so it lives until the last job that captured it is gone, and its contents
// need no lock because jobs run one at a time.
class Qwen3ASRSTT::Ahead {
public:
    Ahead(const AudioEncoder &encoder, const TranscribeOptions &options)
        : stems(encoder), language(options.language), context(options.context)
    {
    }
    // Touched on the worker only.
    std::vector<float> audio; // every sample fed, from the utterance's start
    EarlyChunkStems stems;
    AheadPrefill prefill; // over the windows of `stems`, as the prompt of these options opens
    const std::optional<std::string> language, context;
    // Made at the first append and kept, since language and context are fixed when the handle is
    // created.
    std::optional<std::vector<std::int32_t>> opening; // that prompt's tokens before its audio, once tokenised
    bool failed = false; // a stem could not be made: nothing of this handle is used
};

// What the jobs work on. Transcription is const yet still writes `prefix`, so calls on one Impl
// must not overlap; running them on its worker ensures that.
struct Qwen3ASRSTT::Impl {
    std::unique_ptr<Qwen3ASRModel> model;
    Qwen3ASRTokenizer tokenizer;
    std::filesystem::path folder;
    // Null when Impl::load returns. Both loading functions set it before they construct the
    // Qwen3ASRSTT, whose methods and destructor use it.
    std::shared_ptr<SerialWorker> worker;
    // The prompt's opening before the audio, computed by the first
    // transcription (the warm-up's) and reused by the later ones. Touched on
    // the worker only.
    mutable PromptPrefix prefix;

    // The network loads first because the tokenizer is checked against the network's config. The
    // first failure is returned as it is.
    static Result<std::unique_ptr<Impl>, Qwen3ASRError> load(const std::filesystem::path &folder,
                                                            const ModelLoadOptions &options)
    {
        auto network = Qwen3ASRModel::load(folder, options);
        if (!network)
            return fail(network.error());
        auto tokens = Qwen3ASRTokenizer::load(folder, (*network)->config());
        if (!tokens)
            return fail(tokens.error());
        return std::unique_ptr<Impl>(new Impl{std::move(*network), std::move(*tokens), folder, nullptr, {}});
    }

    // Runs the whole pipeline on the calling thread, which has to be the worker's. `ahead` is
    // borrowed for the call and may be null; the job that passes it keeps it alive.
    Result<TranscriptionResult, Qwen3ASRError> transcribe(std::span<const float> audio, const TranscribeOptions &options,
                                                         std::stop_token stop, Ahead *ahead = nullptr) const
    {
        const std::size_t n = audio.size();
        const double duration = static_cast<double>(n) / Qwen3ASRAudio::sampleRate;
        if (n < kMinimumSamples)
            return TranscriptionResult{"", options.language, 0, duration, {}};

        const Clock::time_point start = Clock::now();
        return guardTensorWork([&]() -> Result<TranscriptionResult, Qwen3ASRError> {
            useBlasThreadsForProducts();
            TranscriptionStats stats;
            const std::int64_t budget = tokenBudget(static_cast<std::int64_t>(n), options.maxTokens);

            Clock::time_point t = Clock::now();
            // The energies once: the features and the check of the stems made ahead both read them.
            const Tensor energies = logMelEnergies(audio);
            // The floor is taken from the energies of the whole clip, so it is not final until the
            // last sample is in. Work made from part of a recording therefore has to be checked
            // against these energies before it is used.
            const Tensor mel = finishLogMel(energies, dynamicRangeFloor(energies));
            const std::int64_t frames = mel.size(0);
            // mel is laid out as [frames, 128]: the transpose puts the bands first, unsqueeze adds
            // the batch dimension, and contiguous gives the result a plain row-by-row layout.
            const Tensor features = mel.t().unsqueeze(0).contiguous(); // [1, 128, frames]
            const Tensor featureMask = ones({1, frames}, kInt);
            stats.featureSeconds = secondsSince(t);
            // Stops are looked at between stages, so a stage that has begun runs to its end;
            // decoding alone is handed the token itself.
            if (stop.stop_requested())
                return fail(Qwen3ASRError{Qwen3ASRErrorKind::Cancelled, "stopped before encoding"});

            t = Clock::now();
            // The stems, the whole windows' outputs and the last chunk's
            // columns made while the audio was recorded, where they still hold.
            std::vector<Tensor> stems, windows;
            StemColumns *columns = nullptr;
            // The handle counts only if its samples are exactly the start of this clip. With 20000
            // samples here, a handle holding the same first 16000 is used and one holding 20001 is
            // refused. The size test must come before std::equal, which would otherwise read past
            // the end of `audio`.
            if (ahead && !ahead->failed && ahead->audio.size() <= n &&
                std::equal(ahead->audio.begin(), ahead->audio.end(), audio.begin())) {
                stems = ahead->stems.take(energies);
                windows = ahead->stems.takeWindows(energies);
                columns = ahead->stems.takeColumns(energies);
            }
            // The vectors can hold undefined tensors in places where nothing usable was made, so
            // the defined ones are counted and not the vector's size.
            auto made = [](const std::vector<Tensor> &v) {
                return std::count_if(v.begin(), v.end(), [](const Tensor &part) { return part.defined(); });
            };
            stats.stemsAhead = made(stems);
            // `windows` stays empty unless a handle passed the test above, so a count above zero
            // also proves that `ahead` is not null where its prefill is used below.
            stats.windowsAhead = made(windows);
            const Tensor audioFeatures = stats.stemsAhead > 0 || columns
                                             ? model->audioTower().forward(features, stems, columns, windows)
                                             : model->getAudioFeatures(features, featureMask);
            stats.encoderSeconds = secondsSince(t);
            std::int64_t audioTokens = getAudioEncoderOutputLengths({frames}).front();
            // The encoder's real row count wins over the computed length, since the prompt needs
            // one audio token for each feature row. If the formula gave 13 and the encoder
            // returned 12 rows, the prompt gets 12.
            if (audioTokens != audioFeatures.size(0))
                audioTokens = audioFeatures.size(0);
            stats.audioTokens = audioTokens;

            const std::vector<std::int32_t> prompt = tokenizer.buildPrompt(audioTokens, options.language, options.context);
            stats.promptTokens = static_cast<std::int64_t>(prompt.size());
            Tensor ids = empty({1, static_cast<std::int64_t>(prompt.size())}, kInt);
            std::memcpy(ids.data_ptr<std::int32_t>(), prompt.data(), prompt.size() * sizeof(std::int32_t));

            if (stop.stop_requested())
                return fail(Qwen3ASRError{Qwen3ASRErrorKind::Cancelled, "stopped before decoding"});
            t = Clock::now();
            const Tensor embeddings = model->buildInputsEmbeds(ids, audioFeatures);
            // The positions run while recording, where the prompt opens as
            // they assumed and the windows they read are kept.
            std::optional<PrefillResult> early =
                stats.windowsAhead > 0 ? ahead->prefill.finish(prompt, embeddings, windows) : std::nullopt;
            stats.positionsAhead = early ? early->cachedPositions : 0;
            // The ordinary prefill covers both cases without an early result: no windows were
            // kept, or finish declined the prompt. It still reuses the opening stored in `prefix`.
            PrefillResult prefilled = early ? std::move(*early) : prefillWithPrefix(*model, prefix, prompt, embeddings);
            stats.prefillSeconds = secondsSince(t);
            if (stop.stop_requested())
                return fail(Qwen3ASRError{Qwen3ASRErrorKind::Cancelled, "stopped after prefill"});

            t = Clock::now();
            auto tokens = decodeTokens(std::move(prefilled.logits), prefilled.stepper,
                                       DecodeOptions{budget, options.temperature, tokenizer.eosTokenIds(), stop});
            if (!tokens)
                return fail(tokens.error());
            stats.decodeSeconds = secondsSince(t);
            stats.generatedTokens = static_cast<std::int64_t>(tokens->size());

            ParsedOutput parsed = Qwen3ASRTokenizer::parseOutput(tokenizer.decode(*tokens));
            // The language the model wrote comes first, then the requested one. A requested
            // language is already written into the prompt, so the reply need not repeat it. Blank
            // or "auto" in both places leaves the result without a language.
            std::optional<std::string> language = normalizeLanguage(parsed.language);
            if (!language)
                language = normalizeLanguage(options.language);
            return TranscriptionResult{std::move(parsed.text), std::move(language), secondsSince(start), duration, stats};
        });
    }

    // Transcribes the same faint noise twice, sampling at temperature 1 and then at temperature 0,
    // so both ways of decoding have run before real audio arrives. The texts are dropped; an error
    // or a stop ends the warm-up.
    Result<void, Qwen3ASRError> warmup(std::stop_token stop) const
    {
        std::vector<float> noise(128000);
        std::mt19937 random(std::random_device{}());
        std::uniform_real_distribution<float> level(-0.01f, 0.01f);
        for (float &s : noise)
            s = level(random);
        if (auto r = transcribe(noise, TranscribeOptions{std::nullopt, std::nullopt, 32, 1.0f}, stop); !r)
            return fail(r.error());
        if (auto r = transcribe(noise, TranscribeOptions{std::nullopt, std::nullopt, 8, 0.0f}, stop); !r)
            return fail(r.error());
        flushMemoryPool();
        return {};
    }

    // A small run through the full pipeline: 800 zero samples are twice the minimum, so the early
    // return for short clips does not skip the model.
    Result<void, Qwen3ASRError> keepAlive(std::stop_token stop) const
    {
        const std::vector<float> silence(800, 0.0f);
        if (auto r = transcribe(silence, TranscribeOptions{std::nullopt, std::nullopt, 8, 0.0f}, stop); !r)
            return fail(r.error());
        return {};
    }
};

Qwen3ASRSTT::Qwen3ASRSTT(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Left to member order, `prefix` would be destroyed before the worker, as it is declared after it,
// while a running job could still be using it.
Qwen3ASRSTT::~Qwen3ASRSTT()
{
    // The worker goes first: its running job is told to stop and is waited
    // for, and queued jobs are abandoned, before the model they use goes away.
    m_impl->worker.reset();
}

// Loads on the caller's thread and does no warm-up. The worker is created only after loading
// succeeds.
Result<std::unique_ptr<Qwen3ASRSTT>, Qwen3ASRError> Qwen3ASRSTT::load(const std::filesystem::path &folder,
                                                                     const ModelLoadOptions &options)
{
    auto impl = Impl::load(folder, options);
    if (!impl)
        return fail(impl.error());
    (*impl)->worker = std::make_shared<SerialWorker>();
    return std::unique_ptr<Qwen3ASRSTT>(new Qwen3ASRSTT(std::move(*impl)));
}

// Loads and warms up on a new worker, so the caller gets a Pending at once. The promise gets the
// instance only after the warm-up, so a caller never receives one that is not warmed up.
Pending<std::unique_ptr<Qwen3ASRSTT>> Qwen3ASRSTT::loadWithWarmup(const std::filesystem::path &folder,
                                                                  const ModelLoadOptions &options)
{
    Promise<std::unique_ptr<Qwen3ASRSTT>> promise;
    auto worker = std::make_shared<SerialWorker>();
    // The job holds the worker until the instance does.
    worker->post({[promise, worker, folder, options](std::stop_token stop) mutable {
                      auto impl = Impl::load(folder, options);
                      if (!impl) {
                          worker.reset();
                          promise.fulfil(fail(impl.error()));
                          return;
                      }
                      (*impl)->worker = std::move(worker);
                      std::unique_ptr<Qwen3ASRSTT> stt(new Qwen3ASRSTT(std::move(*impl)));
                      // Called on the Impl directly because this is already the worker's thread.
                      // The public warmup() would only queue another job behind this one.
                      if (auto warm = stt->m_impl->warmup(stop); !warm) {
                          promise.fulfil(fail(warm.error()));
                          return; // dropping `stt` here, on its own worker, lets the thread finish by itself
                      }
                      promise.fulfil(std::move(stt));
                  },
                  [promise] { promise.fulfil(fail(released())); }});
    return promise.pending();
}

Pending<void> Qwen3ASRSTT::warmup()
{
    Promise<void> promise;
    // A plain pointer is enough: the destructor waits for the running job and abandons the queued
    // ones before the Impl goes.
    const Impl *impl = m_impl.get();
    m_impl->worker->post({[promise, impl](std::stop_token stop) { promise.fulfil(impl->warmup(stop)); },
                          [promise] { promise.fulfil(fail(released())); }});
    return promise.pending();
}

Pending<void> Qwen3ASRSTT::keepAlive()
{
    Promise<void> promise;
    const Impl *impl = m_impl.get();
    m_impl->worker->post({[promise, impl](std::stop_token stop) { promise.fulfil(impl->keepAlive(stop)); },
                          [promise] { promise.fulfil(fail(released())); }});
    return promise.pending();
}

// Posts no job. The handle is bound to this instance's audio tower, so it belongs in later calls
// on the same instance.
std::shared_ptr<Qwen3ASRSTT::Ahead> Qwen3ASRSTT::beginAhead(const TranscribeOptions &options) const
{
    return std::make_shared<Ahead>(m_impl->model->audioTower(), options);
}

// Returns without waiting and reports nothing: a failure is only noted in the handle, and the
// transcription then does the work itself. Pieces must be appended in recording order from the
// first sample, as the transcription compares them from the start.
void Qwen3ASRSTT::appendAhead(const std::shared_ptr<Ahead> &ahead, std::vector<float> samples)
{
    if (!ahead || samples.empty())
        return;
    // Shared so that copies of the job share one buffer of samples.
    auto added = std::make_shared<std::vector<float>>(std::move(samples));
    const Impl *impl = m_impl.get();
    m_impl->worker->post({[ahead, added, impl](std::stop_token) {
                              if (ahead->failed)
                                  return;
                              ahead->audio.insert(ahead->audio.end(), added->begin(), added->end());
                              auto made = guardTensorWork([&]() -> Result<void, Qwen3ASRError> {
                                  useBlasThreadsForProducts();
                                  ahead->stems.update(ahead->audio);
                                  // One audio token is enough here, because the number of them
                                  // does not change what comes before. The search stops at that
                                  // token, so the opening ends with the audio start token.
                                  if (!ahead->opening) {
                                      const std::vector<std::int32_t> prompt =
                                          impl->tokenizer.buildPrompt(1, ahead->language, ahead->context);
                                      ahead->opening.emplace(prompt.begin(),
                                                             std::find(prompt.begin(), prompt.end(),
                                                                       impl->model->config().audioTokenId));
                                  }
                                  ahead->prefill.extend(*impl->model, impl->prefix, *ahead->opening, ahead->stems.windows());
                                  return {};
                              });
                              // Failure is final for this handle: later appends return at once and
                              // the transcription ignores it.
                              ahead->failed = !made;
                          },
                          [] {}});
}

// The samples are moved into shared storage owned by the job, so the caller need not keep them.
Pending<TranscriptionResult> Qwen3ASRSTT::transcribe(std::vector<float> audio, TranscribeOptions options,
                                                     std::stop_token stop, std::shared_ptr<Ahead> ahead)
{
    Promise<TranscriptionResult> promise;
    const Impl *impl = m_impl.get();
    auto samples = std::make_shared<const std::vector<float>>(std::move(audio));
    m_impl->worker->post({[promise, impl, samples, options, stop, ahead](std::stop_token workerStop) {
                              // Built inside the job, where the worker's token is available, and
                              // kept until transcribe returns, so a stop from the caller or from
                              // the destructor reaches a running transcription.
                              const EitherStop either(stop, workerStop);
                              promise.fulfil(impl->transcribe(*samples, options, either.token(), ahead.get()));
                          },
                          [promise] { promise.fulfil(fail(released())); }});
    return promise.pending();
}

// The file is read on the worker when the job's turn comes, so it must still be there then.
// Loading does not see the stop tokens; a stop takes effect once transcription starts.
Pending<TranscriptionResult> Qwen3ASRSTT::transcribe(std::filesystem::path file, TranscribeOptions options,
                                                     std::stop_token stop)
{
    Promise<TranscriptionResult> promise;
    const Impl *impl = m_impl.get();
    m_impl->worker->post({[promise, impl, file, options, stop](std::stop_token workerStop) {
                              auto samples = loadAudio(file);
                              if (!samples) {
                                  promise.fulfil(fail(samples.error()));
                                  return;
                              }
                              const EitherStop either(stop, workerStop);
                              promise.fulfil(impl->transcribe(*samples, options, either.token()));
                          },
                          [promise] { promise.fulfil(fail(released())); }});
    return promise.pending();
}

// Empties the cache that all instances share, not one belonging to this instance.
void Qwen3ASRSTT::flushMemoryPool()
{
    BufferCache::shared().clear();
}

const std::filesystem::path &Qwen3ASRSTT::modelDirectory() const
{
    return m_impl->folder;
}

} // namespace quillo::asr
