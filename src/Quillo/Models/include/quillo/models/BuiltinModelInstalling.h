#pragma once
// What the download coordinator needs of a package installer.
#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/Result.h"
#include "quillo/models/BuiltinModelInstallerError.h"
#include "quillo/models/ModelPreset.h"

namespace quillo::models {

// Overall fraction (0..1), a status text, and whether no total size is known.
using InstallProgress = std::function<void(double fraction, const std::string &status, bool indeterminate)>;

class BuiltinModelInstalling {
public:
    virtual ~BuiltinModelInstalling() = default;

    // Downloads, unpacks, checks and moves the preset's package into place.
    // Ends with `cancelled` when `cancel` fires (or a newer installation starts).
    // `progress` may be called from any thread.
    virtual QCoro::Task<Result<void, BuiltinModelInstallerError>> install(ModelPreset preset, InstallProgress progress,
                                                                          async::CancellationToken cancel) = 0;
};

} // namespace quillo::models
