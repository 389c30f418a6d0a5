#pragma once
// The two links from the main window's pages to the dictation model: the
// switch to the selected transcription provider and the provider-switch
// phase. Each holds the model weakly, so the window never keeps it alive;
// once it is gone the switch succeeds at once and the phase is idle with no
// target. Main thread only.
#include <memory>

#include "quillo/domain/transcribe/ProviderSwitchCoordinator.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"

namespace quillo::orchestrator {
class QuilloModel;
}

namespace quillo::shell {

struct MainWindowLinks {
    MainWindowLinks() = delete;

    // Awaits the model's switch and passes its failure on (a superseded or
    // cancelled switch as a cancellation).
    static domain::transcribe::ProviderSwitchCoordinator::SwitchOperation
    switchToSelectedProvider(std::weak_ptr<orchestrator::QuilloModel> model);
    // The model's lifecycle phase and its changes.
    static mainui::dashboard::viewmodels::ProviderSwitchPhaseSource
    providerSwitchPhaseSource(std::weak_ptr<orchestrator::QuilloModel> model);
};

} // namespace quillo::shell
