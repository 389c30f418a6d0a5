#pragma once
// Condenses one configured recognition provider into the snapshot the start-up
// decision and the preflight read: on the device or not, set-up needed, the
// on-device model ready, a usable cloud token at hand, and the machine's
// verdict for the on-device model. Stateless; main thread.
#include <functional>
#include <string>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/StartupState.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"

namespace quillo::startup {

struct StartupProviderSnapshotBuilder {
    StartupProviderSnapshotBuilder() = delete;

    // The checks of the on-device model, called only as far as needed and in
    // this order.
    struct Dependencies {
        std::function<app::MLXCompatibilityStatus()> mlxCompatibility;
        // May create a tokenizer link in the model's folder.
        std::function<void(const std::string &modelId)> ensureTokenizerLinked;
        // Whether the tensor backend's compute library is found.
        std::function<bool()> hasMetalLibrary;
        // Whether the model's folder lacks none of the required files.
        std::function<bool(const std::string &modelId)> hasModelFiles;

        // The probe given, over the model folders under the data folder and the
        // tensor-backend locator.
        static Dependencies live(std::function<app::MLXCompatibilityStatus()> mlxCompatibility);
    };

    // The token of the provider's cloud-token key is looked up in `tokens`; it
    // counts as usable when it is not blank after trimming white space.
    static app::StartupProviderSnapshot makeSnapshot(const AIProviderConfig &provider, const Dependencies &deps,
                                                     const CloudTokenLookup &tokens);
    // As above, over the process's token cache.
    static app::StartupProviderSnapshot makeSnapshot(const AIProviderConfig &provider, const Dependencies &deps);
};

} // namespace quillo::startup
