// The model's own HUD duties besides the interaction flow: the compose
// recording HUD and the observation that keeps the HUD's compose modes in
// step with the compose-mode store.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/audio/AudioRecording.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/rewrite/ComposeModeStore.h"

namespace quillo::orchestrator {

void QuilloModel::presentComposeRecordingHUD(bool useStreamingHUD)
{
    if (useStreamingHUD) {
        // The subtitle card; partial text fills it later.
        m_recorder.setTapObserver({});
        m_spectrumAnalyzer.reset();
        m_hud.showTranscribing(QStringLiteral("Listening..."), std::nullopt);
        return;
    }
    m_spectrumAnalyzer.reset();
    m_recorder.setTapObserver([weak = weakSelf()](const audio::PcmBufferView &buffer) {
        if (auto model = weak.lock())
            model->m_spectrumAnalyzer.processBuffer(buffer);
    });
    m_hud.showComposing(true, [weak = weakSelf()] {
        QList<float> levels;
        if (auto model = weak.lock())
            for (const auto level : model->m_spectrumAnalyzer.spectrum())
                levels.append(level);
        return levels;
    });
}

void QuilloModel::observeComposeModeStore()
{
    for (const auto &connection : m_composeModeObservation)
        QObject::disconnect(connection);
    m_composeModeObservation.clear();
    // One change of either property fires the observation once.
    const auto changed = [this] {
        for (const auto &connection : m_composeModeObservation)
            QObject::disconnect(connection);
        m_composeModeObservation.clear();
        m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
            auto model = weak.lock();
            if (!model)
                co_return;
            model->syncComposeModeHUDConfiguration();
            model->observeComposeModeStore();
            // A change between the signal and the re-arm is picked up here.
            model->syncComposeModeHUDConfiguration();
        });
    };
    m_composeModeObservation.push_back(
        QObject::connect(&m_composeModeStore, &rewrite::ComposeModeStore::modesChanged, this, changed));
    m_composeModeObservation.push_back(
        QObject::connect(&m_composeModeStore, &rewrite::ComposeModeStore::selectedModeIDChanged, this, changed));
}

} // namespace quillo::orchestrator
