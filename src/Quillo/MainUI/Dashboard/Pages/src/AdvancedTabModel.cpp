/*
 * Supplies the advanced settings tab with display texts for the voice threshold, the active model
 * and the size of the models folder. The first two are read from the dashboard view model on
 * demand, and its change signals are passed on. The folder size is measured on a worker thread and
 * cached, with a running number that tells a current result from an outdated one.
 */
#include "quillo/mainui/dashboard/pages/AdvancedTabModel.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

#include "quillo/mainui/dashboard/pages/SettingsValueTexts.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/models/ModelVariant.h"
#include "quillo/models/BuiltinModelCatalog.h"

namespace quillo::mainui::dashboard::pages {

AdvancedTabModel::AdvancedTabModel(QObject *parent) : QObject(parent) {}

QObject *AdvancedTabModel::viewModel() const
{
    return m_viewModel.data();
}

void AdvancedTabModel::setViewModel(QObject *value)
{
    auto *model = qobject_cast<viewmodels::DashboardViewModel *>(value);
    if (model == m_viewModel)
        return;
    disconnect(m_thresholdConnection);
    disconnect(m_activeModelConnection);
    m_viewModel = model;
    if (model) {
        m_thresholdConnection = connect(model, &viewmodels::DashboardViewModel::vadThresholdChanged, this,
                                        &AdvancedTabModel::vadThresholdTextChanged);
        m_activeModelConnection =
            connect(&model->engineSelectionViewModel(), &viewmodels::EngineSelectionViewModel::activeModelChanged,
                    this, &AdvancedTabModel::activeModelChanged);
    }
    // Sent on detach as well, because the getters then change to their fallback values.
    Q_EMIT viewModelChanged();
    Q_EMIT vadThresholdTextChanged();
    Q_EMIT activeModelChanged();
    measureCacheSize();
}

QString AdvancedTabModel::vadThresholdText() const
{
    return pages::vadThresholdText(m_viewModel ? m_viewModel->vadThreshold() : -42.0);
}

// Goes from variant to raw value to catalog preset to model id; a variant without a builtin preset
// gives an empty text.
QString AdvancedTabModel::activeModel() const
{
    if (!m_viewModel)
        return {};
    const auto variant = m_viewModel->engineSelectionViewModel().activeModel();
    const auto preset = quillo::models::BuiltinModelCatalog::presetFromRawValue(quillo::models::rawValue(variant));
    if (!preset)
        return {};
    return QString::fromUtf8(quillo::models::BuiltinModelCatalog::modelId(*preset));
}

QString AdvancedTabModel::cacheSize() const
{
    return cacheSizeText(m_cacheBytes);
}

void AdvancedTabModel::measureCacheSize()
{
    // Raised before the view model check, so detaching also outdates a measurement still in
    // flight.
    const std::uint64_t measurement = ++m_measurement;
    if (m_cacheBytes) {
        m_cacheBytes.reset();
        Q_EMIT cacheSizeChanged();
    }
    if (!m_viewModel)
        return;
    // Read here so that the worker gets its own copy of the path and never touches the view model.
    const std::filesystem::path root = m_viewModel->engineSelectionViewModel().modelsRoot();
    // Passing this as context runs the continuation on this object's thread, where the members may
    // be changed.
    QtConcurrent::run([root] { return folderSizeOnDisk(root); })
        .then(this, [this, measurement](std::uint64_t bytes) {
            // If measurement 1 is still running when a new view model starts measurement 2, the
            // result of 1 is dropped here, whichever finishes first.
            if (measurement != m_measurement)
                return;
            m_cacheBytes = bytes;
            Q_EMIT cacheSizeChanged();
        });
}

} // namespace quillo::mainui::dashboard::pages
