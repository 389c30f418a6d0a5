#pragma once
// The fixed English texts shown when cloud access is unavailable or blocked:
// by the dictation's preflight prompt, the compose path and the account page's
// cloud-engine status. Pure; any thread.
#include <optional>
#include <string>

#include "quillo/app/CloudAccessBlockReason.h"
#include "quillo/app/CloudAccessBlockedPresentation.h"
#include "quillo/app/CloudAccessBootstrapIssue.h"
#include "quillo/app/CloudAccessSnapshot.h"

namespace quillo::app {

struct CloudAccessUnavailableText {
    std::string title;
    std::string message;

    friend bool operator==(const CloudAccessUnavailableText &, const CloudAccessUnavailableText &) = default;
};

struct CloudAccessPresentationMapper {
    CloudAccessPresentationMapper() = delete;

    static CloudAccessUnavailableText unavailable(CloudAccessBootstrapIssue issue);
    // Depends on the reason's case alone: the code an unknown reason carries and
    // the snapshot are not shown.
    static CloudAccessBlockedPresentation blocked(const CloudAccessBlockReason &reason,
                                                  const std::optional<CloudAccessSnapshot> &snapshot);
};

} // namespace quillo::app
